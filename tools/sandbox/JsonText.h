#pragma once

#include "app/JsonValue.h"

#include <string>
#include <string_view>

// JSON output for the sandbox: a value written back exactly as the scenario spelt it (numbers
// and truth values keep their text, members their order), and quoted strings.
std::string jsonQuoted(std::string_view utf8);
std::string jsonQuoted(const QString& text);
std::string toJsonText(const JsonValue& value);
