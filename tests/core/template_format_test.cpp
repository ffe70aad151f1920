#include "core/template_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "base/json.h"

namespace orvane::core {
namespace {

std::string fill_x(const TemplateValue& x, std::string_view template_text) {
  const TemplateField fields[] = {{"x", x}};
  return fill_template(template_text, fields);
}

// Every case of the golden table: one value, an optional conversion and a specification, with
// the text that the reference formatter gives, or null where it refuses.
TEST(TemplateFormat, MatchesGoldenTable) {
  const base::Json cases =
      base::parse_json(base::read_file(ORVANE_TEST_DATA_DIR "/format_spec.json"));
  ASSERT_GT(cases.size(), 1000u);
  for (const auto& c : cases) {
    const std::string kind = c["kind"];
    const std::string spec = c["spec"], conv = c["conv"];
    std::string text_value;
    TemplateValue value;
    if (kind == "text") {
      text_value = c["value"].get<std::string>();
      value = std::string_view(text_value);
    } else if (kind == "int") {
      value = c["value"].get<std::int64_t>();
    } else {
      value = std::bit_cast<double>(std::stoull(c["value"].get<std::string>(), nullptr, 16));
    }
    const std::string field =
        "{x" + (conv.empty() ? "" : "!" + conv) + (spec.empty() ? "" : ":" + spec) + "}";
    SCOPED_TRACE(kind + " " + c["value"].dump() + " " + field);
    if (c["out"].is_null()) {
      EXPECT_THROW(fill_x(value, field), base::ValueError);
    } else {
      try {
        EXPECT_EQ(fill_x(value, field), c["out"].get<std::string>());
      } catch (const base::Error& e) {
        ADD_FAILURE() << "threw " << e.what();
      }
    }
  }
}

TEST(TemplateFormat, WidthAndPrecisionAreBounded) {
  EXPECT_EQ(format_value(std::int64_t{7}, "1000").size(), 1000u);
  EXPECT_EQ(format_value(1.0, ".1000f").size(), 1002u);
  const char* too_large[] = {"1001", ".1001f", "99999999999999999999999", ".1001", "<1001s"};
  for (const char* spec : too_large) {
    SCOPED_TRACE(spec);
    try {
      format_value(1.5, spec);
      ADD_FAILURE() << "accepted";
    } catch (const base::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("at most 1000"), std::string::npos) << e.what();
    }
  }
  // The largest double with the largest precision still fits.
  EXPECT_EQ(format_value(1.7976931348623157e308, ".1000f").size(), 309u + 1 + 1000);
  EXPECT_EQ(format_value(1.7976931348623157e308, ",.1000f").size(), 309u + 102 + 1 + 1000);
}

TEST(TemplateFormat, TemplateSyntax) {
  const TemplateField fields[] = {
      {"name", std::string_view("25-10")}, {"qty", std::int64_t{7}}, {"pnl", -1234567.5}};
  struct Case {
    const char* template_text;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"no fields ㅎㅈ", "no fields ㅎㅈ"},
      {"{{literal}} }}{{", "{literal} }{"},
      {"{name} {qty} {pnl}", "25-10 7 -1234567.5"},
      {"{pnl:,.0f}", "-1,234,568"},
      {"{name!r}", "'25-10'"},
      {"{name:{qty}}", nullptr},  // a field nested inside the spec
      {"{pnl:>{qty}.{qty}}", nullptr},
      {"{name:[^9}", "[[25-10[["},
      {"{qty:{{}", nullptr},
      {"{", nullptr},
      {"}", nullptr},
      {"a { b", nullptr},
      {"{name", nullptr},
      {"{}", nullptr},
      {"{0}", nullptr},
      {"{:>5}", nullptr},
      {"{other}", nullptr},
      {"{Name}", nullptr},
      {"{name.upper}", nullptr},
      {"{name[0]}", nullptr},
      {"{name!x}", nullptr},
      {"{name!}", nullptr},
      {"{name!rr}", nullptr},
      {"{n{ame}", nullptr},
      {"{pnl:{qty:{qty}}}", nullptr},  // nested two levels deep
      {"{name!r:{qty}}", nullptr},
      {"{qty:.2}", nullptr},
      {"{name:d}", nullptr},
      {"\xff{name}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.template_text);
    if (c.out) {
      EXPECT_EQ(fill_template(c.template_text, fields), c.out);
    } else {
      EXPECT_THROW(fill_template(c.template_text, fields), base::ValueError);
    }
  }
}

// A field nested in a specification would make the written text depend on the values: the
// template that fills with one quote's P&L fails with another's ("{side:{pnl}}" takes the P&L
// for a width). Such a field is refused whatever the values, naming the field; so are the
// name forms the template does not support.
TEST(TemplateFormat, RefusalsNameTheField) {
  const TemplateField fields[] = {
      {"side", std::string_view("BUY")}, {"qty", std::int64_t{7}}, {"pnl", 0.0}};
  const struct {
    const char* template_text;
    const char* message;
  } cases[] = {
      {"{side} {side:{pnl}} x",
       "Nested fields are not supported in the message template: {side:{pnl}}"},
      {"{side!r:>{qty}}",
       "Nested fields are not supported in the message template: {side!r:>{qty}}"},
      {"{side.lower}",
       "Attribute or index access is not supported in the message template: 'side.lower'"},
      {"{0}", "Positional fields are not supported in the message template: {0}"},
      {"{nope:{pnl}}", "Unknown placeholder in the message template: 'nope'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.template_text);
    try {
      fill_template(c.template_text, fields);
      ADD_FAILURE() << "accepted";
    } catch (const base::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace orvane::core
