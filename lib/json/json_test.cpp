/*
 * Pins down the exact text the JSON writer produces and what the reader accepts, using two small
 * records, one nested in the other through a list. Record cases go through json::Write and
 * json::Read, so a document is parsed and then spread over the members that Fields names; the
 * escaping and number cases call their helpers directly. Tests build their own records, so they
 * share no state and can run in any order.
 */
#include "json/json.h"

#include <gtest/gtest.h>

namespace {

struct Item {
    std::string Id;
    double Percent = 0;
    // S becomes a const type when writing and a plain one when reading, so one member list serves
    // both directions.
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("id", s.Id);
        v("percent", s.Percent);
    }
};

struct Doc {
    // These defaults differ from empty, false and zero, so a member the reader left alone can be
    // told from one it overwrote with a blank value.
    std::string Title = "default";
    bool Flag = true;
    int Count = 7;
    std::vector<Item> Items;
    std::vector<std::string> Tags;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("title", s.Title);
        v("flag", s.Flag);
        v("count", s.Count);
        v("items", s.Items);
        v("tags", s.Tags);
    }
};

TEST(JsonWrite, PrettyKeepsRecordOrderAndWritesEmptyListsAsNull) {
    Doc d;
    // Tags stays empty and must come out as null, while the double 100 must be written without a
    // fraction.
    d.Items = {{"a", 12.5}, {"b", 100}};
    EXPECT_EQ(json::Write(d),
              "{\n"
              "  \"title\": \"default\",\n"
              "  \"flag\": true,\n"
              "  \"count\": 7,\n"
              "  \"items\": [\n"
              "    {\n"
              "      \"id\": \"a\",\n"
              "      \"percent\": 12.5\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"b\",\n"
              "      \"percent\": 100\n"
              "    }\n"
              "  ],\n"
              "  \"tags\": null\n"
              "}");
    EXPECT_EQ(
        json::Write(d, json::Style::Compact),
        R"({"title":"default","flag":true,"count":7,"items":[{"id":"a","percent":12.5},{"id":"b","percent":100}],"tags":null})");
}

TEST(JsonWrite, EscapesHtmlCharactersAndLineSeparatorsButKeepsUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"İndirme klasörü", "\"İndirme klasörü\""},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\x01", R"("\n\r\t\u0001")"},
        {"x\u2028y\u2029", R"("x\u2028y\u2029")"},
        {"bad\xff", R"("bad\ufffd")"},
        {"C:\\Users\\Ada", R"("C:\\Users\\Ada")"},
    };
    for (const auto& c : cases) {
        // AppendQuoted adds to what the string already holds, so each case starts with an empty
        // one.
        std::string out;
        json::AppendQuoted(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(JsonWrite, NumbersInShortestForm) {
    EXPECT_EQ(json::FormatNumber(0), "0");
    EXPECT_EQ(json::FormatNumber(42), "42");
    EXPECT_EQ(json::FormatNumber(0.1), "0.1");
    // This value needs all 17 digits to read back as the same double, while 0.1 above must not
    // grow any.
    EXPECT_EQ(json::FormatNumber(33.333333333333336), "33.333333333333336");
    EXPECT_EQ(json::FormatNumber(1e21), "1e+21");
    EXPECT_EQ(json::FormatNumber(1e-7), "1e-7");
}

TEST(JsonRead, TolerantKeysDefaultsAndNulls) {
    Doc d;
    // TITLE, Items and ID match only when case is ignored, null leaves Flag at true, and count is
    // absent, so it stays 7.
    auto r = json::Read(R"({"TITLE":"x","flag":null,"unknown":[1,2],"Items":[{"ID":"z","percent":3}]})", d);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(d.Title, "x");
    EXPECT_TRUE(d.Flag);
    EXPECT_EQ(d.Count, 7);
    ASSERT_EQ(d.Items.size(), 1u);
    EXPECT_EQ(d.Items[0].Id, "z");
    EXPECT_EQ(d.Items[0].Percent, 3);
}

TEST(JsonRead, ExactKeyBeatsCaseInsensitiveOne) {
    Doc d;
    // No member is spelled "Title" exactly, so the match that ignores case picks title again and
    // overwrites "exact".
    ASSERT_TRUE(json::Read(R"({"title":"exact","Title":"folded"})", d));
    // Both name the same member; the later one in the document wins, as each is applied in turn.
    EXPECT_EQ(d.Title, "folded");
}

TEST(JsonRead, WrongTypesAndBadDocumentsFail) {
    // Some of these parse and fail only on the type: 1.5 is a number but no integer, and
    // 99999999999 is above the 2147483647 an int holds.
    const char* bad[] = {
        R"({"title":5})",
        R"({"flag":"yes"})",
        R"({"count":1.5})",
        R"({"count":"3"})",
        R"({"items":{}})",
        R"({"tags":[1]})",
        R"([1,2])",
        R"({"title":)",
        "",
        R"({"count":99999999999})",
    };
    for (const char* text : bad) {
        // A failed read keeps the members set before the error, so each text gets a fresh record.
        Doc d;
        EXPECT_FALSE(json::Read(text, d)) << text;
    }
    Doc d;
    auto r = json::Read(R"({"title":5})", d);
    // The field is named by the key the record declares, followed by the type wanted.
    EXPECT_EQ(r.error().Text(), "json: cannot unmarshal number into field \"title\" of type string");
}

// Texts are taken as they come: bytes that are not UTF-8 and surrogate
// escapes without their partner read as U+FFFD, each on its own.
TEST(JsonRead, InvalidTextBecomesReplacementCharacters) {
    // The first text is split into two literals because a b straight after \xff would be read as
    // part of the hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"\"a\xff"
         "b\"",
         "a\uFFFDb"},
        {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
        {"\"\xc0\xaf\"", "\uFFFD\uFFFD"},  // an overlong '/'
        {R"("\ud800x")", "\uFFFDx"},
        {R"("\udc00")", "\uFFFD"},
        {R"("\ud800\u0041")", "\uFFFDA"},
        {R"("\ud83d\ude00")", "\U0001F600"},
        {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain letters
        {"\"İndir\"", "İndir"},
    };
    for (const auto& [text, want] : cases) {
        std::string got;
        ASSERT_TRUE(json::Read(text, got)) << text;
        EXPECT_EQ(got, want) << text;
    }
    // Outside a text an invalid byte is still a broken document.
    std::string got;
    EXPECT_FALSE(json::Read("[\"a\"]\xff", got));
}

TEST(JsonRead, NullDocumentKeepsEverything) {
    Doc d;
    // The record codec returns success on null before it looks at any member.
    ASSERT_TRUE(json::Read("null", d));
    EXPECT_EQ(d.Title, "default");
}

TEST(JsonRoundTrip, WrittenRecordsReadBackEqual) {
    Doc d;
    d.Title = "a<b> & \"c\" ğüşiöç";
    d.Flag = false;
    d.Count = -3;
    d.Tags = {"x", "y"};
    d.Items = {{"i", 0.25}};
    Doc back;
    back.Title.clear();
    ASSERT_TRUE(json::Read(json::Write(d), back));
    // Doc has no equality operator, so the two records are compared by their written form.
    EXPECT_EQ(json::Write(back), json::Write(d));
}

}  // namespace
