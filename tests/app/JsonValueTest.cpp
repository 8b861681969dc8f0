/*
 * Pins down JsonValue, the reader for service replies. It offers a strict parse from bytes or from
 * decoded text, member lookup by exact key, and memberText, which gives a scalar's text as written
 * in the reply and an empty string for anything else. Values taken from a parsed reply stay usable
 * after the reply is gone, and toJsonText writes a value back in a form that reads again to the
 * same bytes. parseIsolatingItems reads one named array element by element: it marks an element it
 * cannot read as unusable, with a reason, and fails the whole reply only for faults outside that
 * array or ones that break the syntax. Failures throw JsonError carrying a JsonProblem.
 */
#include "app/JsonValue.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

namespace {

// One member lookup: the reply text, the key asked for, and the text memberText is expected to
// give.
struct TextCase
{
    const char* json;
    const char* key;
    const char* expected;
};

class JsonValueText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(JsonValueText, ReadsEachValueAsTheServiceSentIt)
{
    const TextCase& c = GetParam();
    const JsonValue reply = JsonValue::parse(QByteArrayView(c.json));
    EXPECT_EQ(reply.memberText(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected)) << c.json;
}

// Numbers keep their written form, so 12.50 stays "12.50" rather than "12.5", and -0.5e3 is not
// turned into -500. A null, a missing key, an array, or a key that differs only in case each give
// an empty string. Of two equal keys, the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonValueText,
    ::testing::Values(TextCase{R"({"a":"Main Hall"})", "a", "Main Hall"},
                      TextCase{R"({"a":"1"})", "a", "1"}, TextCase{R"({"a":12.50})", "a", "12.50"},
                      TextCase{R"({"a":12.50 , "b":1})", "a", "12.50"},
                      TextCase{R"({"a":-0.5e3})", "a", "-0.5e3"},
                      TextCase{R"({"a":true})", "a", "true"},
                      TextCase{R"({"a":false})", "a", "false"}, TextCase{R"({"a":null})", "a", ""},
                      TextCase{R"({"b":"x"})", "a", ""}, TextCase{R"({"a":[1,2]})", "a", ""},
                      TextCase{R"({"A":"upper"})", "a", ""},
                      TextCase{R"({"a":"caf\u00e9 \"q\" \\ /"})", "a", "café \"q\" \\ /"},
                      TextCase{"{\"a\":\"\xe2\x82\xac 5\"}", "a", "€ 5"},
                      TextCase{R"({"a":"first","a":"last"})", "a", "last"}));

// Documents a lenient parser might accept: empty or blank input, text after the value, a second
// value, a leading zero, single quotes, a misspelled literal, a trailing comma, the byte 0xff that
// UTF-8 never uses, and NaN.
class JsonValueRejects : public ::testing::TestWithParam<const char*>
{
};

TEST_P(JsonValueRejects, NonStrictJson)
{
    EXPECT_THROW(JsonValue::parse(QByteArrayView(GetParam())), JsonError) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Documents, JsonValueRejects,
                         ::testing::Values("", "   ", "{", R"({"job":[})", R"({"a":1} x)",
                                           R"({"a":1}{})", R"({"a":01})", R"({'a':1})",
                                           R"({"a":tru})", R"({"a":1,})", "{\"a\":\"x\xff\"}",
                                           R"({"a":NaN})"));

// The string "12" and the number 15 both read back as their text, and members() lists keys in the
// order written rather than sorted.
TEST(JsonValue, KeepsMemberAndElementOrder)
{
    const JsonValue reply = JsonValue::parse(
        QByteArrayView(R"({"z":1,"job":[{"job_id":"12"},{"job_id":15}],"a":{"x":"1","y":"2"}})"));
    ASSERT_TRUE(reply.isObject());
    ASSERT_EQ(reply.members().size(), 3u);
    EXPECT_EQ(reply.members()[0].first, QStringLiteral("z"));
    EXPECT_EQ(reply.members()[2].first, QStringLiteral("a"));

    const JsonValue* jobs = reply.member(QStringLiteral("job"));
    ASSERT_NE(jobs, nullptr);
    ASSERT_TRUE(jobs->isArray());
    ASSERT_EQ(jobs->items().size(), 2u);
    EXPECT_EQ(jobs->items()[0].memberText(QStringLiteral("job_id")), QStringLiteral("12"));
    EXPECT_EQ(jobs->items()[1].memberText(QStringLiteral("job_id")), QStringLiteral("15"));

    const JsonValue* inner = reply.member(QStringLiteral("a"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->members()[1].second.text(), QStringLiteral("2"));
}

// A reply need not be an object: a bare number or a bare string is a whole document too.
TEST(JsonValue, EmptyContainersAndScalarDocuments)
{
    EXPECT_TRUE(JsonValue::parse(QByteArrayView("{}")).members().empty());
    const JsonValue empty = JsonValue::parse(QByteArrayView(R"({"job": []})"));
    ASSERT_NE(empty.member(QStringLiteral("job")), nullptr);
    EXPECT_TRUE(empty.member(QStringLiteral("job"))->items().empty());

    EXPECT_EQ(JsonValue::parse(QByteArrayView("12.0")).text(), QStringLiteral("12.0"));
    EXPECT_EQ(JsonValue::parse(QByteArrayView("\"x\"")).kind(), JsonValue::Kind::String);
}

TEST(JsonValue, RefusesHostileNesting)
{
    // Five thousand nested arrays must be refused with JsonError instead of being followed level
    // by level.
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    EXPECT_THROW(JsonValue::parse(QByteArrayView(deep)), JsonError);
}

TEST(JsonValue, ParsesFromDecodedText)
{
    const JsonValue reply = JsonValue::parse(QStringLiteral("{\"name\":\"Zoë\"}"));
    EXPECT_EQ(reply.memberText(QStringLiteral("name")), QStringLiteral("Zoë"));
}

// Values taken out of a reply must stay readable after the reply itself is gone, and copies
// and assignments must not free a document still in use (the sanitizer build catches a read of
// freed text).
TEST(JsonValue, ValuesOutliveTheReplyTheyCameFrom)
{
    // Declared outside the block so that they outlive the reply parsed inside it.
    std::vector<JsonValue> jobs;
    JsonValue inner;
    JsonValue number;
    {
        const JsonValue reply = JsonValue::parse(QStringLiteral(
            R"({"job":[{"job_id":7,"name":"Zo\u00eb"},{"job_id":8,"name":"Bo"}],"n":12.50})"));
        jobs = reply.member(QStringLiteral("job"))->items();
        inner = jobs.front();
        number = *reply.member(QStringLiteral("n"));
    }
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].memberText(QStringLiteral("job_id")), QStringLiteral("8"));
    EXPECT_EQ(inner.memberText(QStringLiteral("name")), QStringLiteral("Zoë"));
    EXPECT_EQ(number.text(), QStringLiteral("12.50"));

    jobs.clear();
    JsonValue moved = std::move(inner);
    EXPECT_EQ(moved.memberText(QStringLiteral("name")), QStringLiteral("Zoë"));
    // A moved-from value is left empty, which is what is checked here.
    // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(inner.kind(), JsonValue::Kind::Null);
    EXPECT_TRUE(inner.text().isEmpty());
    // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)

    moved = number; // the last owner of the first document is replaced by a copy
    EXPECT_EQ(moved.text(), QStringLiteral("12.50"));
    // Self-assignment must leave the value intact.
    moved = moved;
    EXPECT_EQ(moved.text(), QStringLiteral("12.50"));
    // Assigning from a temporary replaces the held document with the new one.
    moved = JsonValue::parse(QByteArrayView("[true]"));
    ASSERT_EQ(moved.items().size(), 1u);
    EXPECT_EQ(moved.items()[0].text(), QStringLiteral("true"));
}

// A reply of many short values (the most a reply of the size limit can hold) keeps every one,
// in order, with escapes undone and texts side by side without running into each other.
TEST(JsonValue, ReadsEveryValueOfALongDenseReply)
{
    QByteArray json = "[";
    // Every third value is a bare number and the rest are strings starting with an escaped é, so i
    // = 0 gives "0", i = 1 gives "é1" and i = 3 gives "3". The check below would catch one text
    // spilling into its neighbour.
    constexpr int kCount = 100000;
    for (int i = 0; i < kCount; ++i) {
        json += (i ? "," : "");
        json += (i % 3 == 0) ? QByteArray::number(i) : "\"\\u00e9" + QByteArray::number(i) + "\"";
    }
    json += "]";
    const JsonValue reply = JsonValue::parse(QByteArrayView(json));
    ASSERT_EQ(reply.items().size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        const QString expected =
            (i % 3 == 0) ? QString::number(i) : QStringLiteral("é") + QString::number(i);
        ASSERT_EQ(reply.items()[static_cast<size_t>(i)].text(), expected) << i;
    }
}

// A poll reply read booking by booking: a booking that cannot be read is marked with why, and
// the ones around it are read as usual. Items are listed as each element reads: its job_id, "[]"
// for an array, "!" and the reason for one that cannot be read.
struct IsolatedCase
{
    const char* name;
    QByteArray json;
    QStringList items;
};

// Builds an array nested the given number of levels deep; for example, nested(2) is "[[]]".
QByteArray nested(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

class JsonValueIsolated : public ::testing::TestWithParam<IsolatedCase>
{
};

TEST_P(JsonValueIsolated, MarksOnlyTheElementsThatCannotBeRead)
{
    const IsolatedCase& c = GetParam();
    const JsonValue reply =
        JsonValue::parseIsolatingItems(QString::fromUtf8(c.json), QStringLiteral("job"));
    const JsonValue* jobs = reply.member(QStringLiteral("job"));
    ASSERT_NE(jobs, nullptr);
    QStringList items;
    // Each element becomes one entry of the list that is compared with the case's expectation.
    for (const JsonValue& item : jobs->items()) {
        if (item.isUnusable())
            items.append(u'!' + item.reason());
        else if (item.isArray())
            items.append(QStringLiteral("[]"));
        else
            items.append(item.memberText(QStringLiteral("job_id")));
    }
    EXPECT_EQ(items, c.items);
    // Where a case has an "after" member following the array, it must still read as "end", which
    // shows the parser kept its place after a marked element. Cases without that member pass by
    // its absence.
    EXPECT_TRUE(reply.memberText(QStringLiteral("after")) == QStringLiteral("end") ||
                !reply.has(QStringLiteral("after")));
}

// An element is marked as a whole even when the fault sits deep inside it, as with the broken
// escape under "t" or the leading zero under "n". Fifty thousand levels are stepped over, and the
// next element still reads.
INSTANTIATE_TEST_SUITE_P(
    Replies, JsonValueIsolated,
    ::testing::Values(
        IsolatedCase{"AllReadable",
                     R"({"job":[{"job_id":"1"},{"job_id":2}],"after":"end"})",
                     {QStringLiteral("1"), QStringLiteral("2")}},
        // The element is the second level: 63 more still read, 64 more are past the bound.
        IsolatedCase{"NestedToTheBound",
                     "{\"job\":[" + nested(63) + R"(,{"job_id":"2"}]})",
                     {QStringLiteral("[]"), QStringLiteral("2")}},
        IsolatedCase{"NestedPastTheBound",
                     "{\"job\":[" + nested(64) + R"(,{"job_id":"2"}],"after":"end"})",
                     {QStringLiteral("!nested too deeply"), QStringLiteral("2")}},
        IsolatedCase{
            "DeepInsideAMemberAmongGoodOnes",
            R"({"job":[{"job_id":"1"},{"job_id":"2","ticket":[{"a":)" + nested(80) +
                R"(,"b":"x"}],"c":1},{"job_id":"3"}],"after":"end"})",
            {QStringLiteral("1"), QStringLiteral("!nested too deeply"), QStringLiteral("3")}},
        IsolatedCase{"HostileNestingIsSteppedOver",
                     "{\"job\":[" + nested(50000) + R"(,{"job_id":"2"}],"after":"end"})",
                     {QStringLiteral("!nested too deeply"), QStringLiteral("2")}},
        IsolatedCase{"BrokenEscape",
                     R"({"job":[{"job_id":"1","t":[{"e":"a \q b"}],"z":2},{"job_id":"2"}]})",
                     {QStringLiteral("!a string has a broken escape"), QStringLiteral("2")}},
        IsolatedCase{"UnpairedSurrogate",
                     R"({"job":[{"job_id":"1"},{"job_id":"2","e":"\ud800"}],"after":"end"})",
                     {QStringLiteral("1"), QStringLiteral("!a string has a broken escape")}},
        IsolatedCase{"BrokenEscapeInAKey",
                     R"({"job":[{"job_id":"1","\q":"x","y":[1]},{"job_id":"2"}]})",
                     {QStringLiteral("!a string has a broken escape"), QStringLiteral("2")}},
        IsolatedCase{"NumberJsonDoesNotAllow",
                     R"({"job":[{"job_id":"1","n":[01]},{"job_id":"2"}]})",
                     {QStringLiteral("!a number JSON does not allow"), QStringLiteral("2")}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WholeFailureCase
{
    const char* name;
    QByteArray json;
    JsonProblem problem;
};

class JsonValueIsolatedRejects : public ::testing::TestWithParam<WholeFailureCase>
{
};

// Outside the elements, and wherever the parser would lose its place, the whole reply fails.
TEST_P(JsonValueIsolatedRejects, NamesWhatIsWrong)
{
    // Each case must throw, and the JsonProblem it carries names the kind of fault.
    const WholeFailureCase& c = GetParam();
    try {
        JsonValue::parseIsolatingItems(QString::fromUtf8(c.json), QStringLiteral("job"));
        // Reaching this line means the reply was read, which the case forbids.
        ADD_FAILURE() << "read " << c.json.constData();
    } catch (const JsonError& e) {
        EXPECT_EQ(e.problem(), c.problem) << e.what();
    }
}

// A too-deep value in a member beside the array, or a "job" array inside another array, is not
// isolated and fails as TooDeep. A broken escape outside the elements fails as BrokenEscape. A
// trailing comma, a missing comma or a cut-off reply leaves no sure place to resume, so each fails
// as Syntax.
INSTANTIATE_TEST_SUITE_P(
    Replies, JsonValueIsolatedRejects,
    ::testing::Values(
        WholeFailureCase{"NestedTooDeeplyOutsideTheJobs",
                         R"({"job":[{"job_id":"1"}],"x":)" + nested(70) + "}",
                         JsonProblem::TooDeep},
        WholeFailureCase{"JobsInsideAnotherArray", "[{\"job\":[" + nested(70) + "]}]",
                         JsonProblem::TooDeep},
        WholeFailureCase{"BrokenEscapeOutsideTheJobs", R"({"job":[{"job_id":"1"}],"note":"\q"})",
                         JsonProblem::BrokenEscape},
        WholeFailureCase{"TrailingCommaInAJob", R"({"job":[{"job_id":"1",},{"job_id":"2"}]})",
                         JsonProblem::Syntax},
        WholeFailureCase{"MissingCommaBetweenJobs", R"({"job":[{"job_id":"1"} {"job_id":"2"}]})",
                         JsonProblem::Syntax},
        WholeFailureCase{"CutOff", R"({"job":[{"job_id":"1"},{"job_id")", JsonProblem::Syntax}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonValue, AStrictParseRefusesTheWholeReplyForOneBadElement)
{
    // The same kind of over-deep element that parseIsolatingItems marks and steps over makes a
    // strict parse reject the whole reply.
    const QByteArray reply = "{\"job\":[" + nested(70) + R"(,{"job_id":"2"}]})";
    try {
        JsonValue::parse(QByteArrayView(reply));
        ADD_FAILURE() << "read";
    } catch (const JsonError& e) {
        EXPECT_EQ(e.problem(), JsonProblem::TooDeep);
    }
}

} // namespace

// What the journal keeps of a booking for "Print again" is the booking written back: read again
// it must be the same booking, whatever its text holds.
TEST(JsonValue, WrittenBackReadsAsTheSameValue)
{
    // Each case covers text a write-back could get wrong: a number beyond what a signed 64-bit
    // integer holds, characters that need surrogate pairs in UTF-16, escapes and control
    // characters, and nesting with members out of alphabetical order.
    const struct
    {
        const char* name;
        QString document;
    } cases[] = {
        {"numbers and truth values as sent",
         uR"({"id":12,"price":12.50,"big":12345678901234567890,"paid":true,"note":null})"_qs},
        {"characters outside the basic plane", u"{\"name\":\"Zoë 🎭 Ørsted\",\"seat\":\"𝔸12\"}"_qs},
        {"quotes, backslashes and control characters",
         uR"({"t":"say \"hi\"\\ \n\t\u0001 end"})"_qs},
        {"nesting and order", uR"({"b":[1,{"a":[]},{}],"a":{"z":1,"y":2}})"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue value = JsonValue::parse(c.document);
        const QByteArray written = value.toJsonText();
        // Valid UTF-8 whose characters are those of the booking.
        EXPECT_EQ(QString::fromUtf8(written).toUtf8(), written);
        const JsonValue again = JsonValue::parse(QByteArrayView(written));
        // Writing is a fixed point: once written, reading and writing again gives the same bytes,
        // whether the text is read as bytes or as decoded text.
        EXPECT_EQ(again.toJsonText(), written);
        EXPECT_EQ(JsonValue::parse(QString::fromUtf8(written)).toJsonText(), written);
    }
    // Characters outside the basic plane survive a write followed by a parse from bytes.
    const JsonValue name =
        JsonValue::parse(QByteArrayView(JsonValue::parse(u"{\"n\":\"🎭 Zoë\"}"_qs).toJsonText()));
    EXPECT_EQ(name.members().front().second.text(), u"🎭 Zoë"_qs);
}
