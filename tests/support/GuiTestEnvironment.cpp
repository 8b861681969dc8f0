#include <QGuiApplication>
#include <gtest/gtest.h>
#include <memory>

// Linked into test binaries that paint, lay out text or print: fonts, painting and printing
// need a GUI application (offscreen under CTest). It ends before the program does, so Qt's
// font and print machinery is torn down in order.

namespace {

class GuiTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "printserver-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QGuiApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const kGuiTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiTestEnvironment);

} // namespace
