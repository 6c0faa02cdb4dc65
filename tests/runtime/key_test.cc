/*
 * Checks twin::Key, a string key that shares texts of up to kInternedMax bytes through a
 * process-wide table, while longer texts, and keys made after the table is full, own their copies.
 * The tests tell shared text from owned text by comparing the addresses that str() returns. They
 * also check comparisons and conversions against plain strings, and that threads interning the
 * same texts at once get one address per text. The table is filled inside a death-test child, so
 * the parent process's table stays as it was.
 */
#include "twin/key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "twin/value.h"

namespace twin {
namespace {

TEST(Key, ShortKeysShareOneTextAndLongOnesOwnTheirs) {
  // This text is one byte past the interning limit, so its key owns its text; longest sits exactly
  // at the limit and is still shared.
  const std::string long_text(Key::kInternedMax + 1, 'x');
  const std::string longest(Key::kInternedMax, 'y');
  struct Case {
    const char* name;
    std::string text;
    bool owned;
  };
  // The inner NUL and invalid UTF-8 cases show that interning goes by byte length only, not by
  // what the bytes are.
  const Case cases[] = {
      {"empty", "", false},
      {"short", "type", false},
      {"longest interned", longest, false},
      {"too long", long_text, true},
      {"inner nul", std::string("a\0b", 3), false},
      {"invalid utf-8", "k\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Key a(c.text);
    // Building from a string_view must reach the same table entry as building from a string, so a
    // and b share one address.
    Key b(std::string_view(c.text));
    EXPECT_EQ(a.str(), c.text);
    EXPECT_EQ(a.owned(), c.owned);
    // Interned keys share the text; owned ones hold copies of their own.
    EXPECT_EQ(&a.str() == &b.str(), !c.owned);
    Key copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_EQ(&copy.str() == &a.str(), !c.owned);
    Key moved = std::move(copy);
    EXPECT_EQ(moved.str(), c.text);
    Key assigned;
    assigned = moved;
    EXPECT_EQ(assigned.str(), c.text);
  }
  EXPECT_TRUE(Key().empty());
  // A default key holds the empty text, and it is the same table entry that Key("") reaches.
  EXPECT_EQ(&Key().str(), &Key("").str());
}

TEST(Key, ComparesAndReadsAsItsText) {
  const Key b("b");
  EXPECT_TRUE(b == "b");
  EXPECT_TRUE(b == std::string("b"));
  EXPECT_TRUE(b == std::string_view("b"));
  EXPECT_TRUE("b" == b);
  EXPECT_TRUE(b != "a");
  EXPECT_TRUE(Key("a") < b);
  EXPECT_TRUE(b < "ba");
  EXPECT_TRUE(std::string("c") > b);
  // Comparison goes by text, so separately built keys of equal text compare equal and others order
  // lexicographically, whatever their storage.
  EXPECT_TRUE(Key(std::string(60, 'a')) == Key(std::string(60, 'a')));
  EXPECT_TRUE(Key(std::string(60, 'a')) < Key(std::string(60, 'b')));
  EXPECT_EQ(b + "c", "bc");
  EXPECT_EQ("a" + b, "ab");
  const std::string& as_string = b;
  std::string_view as_view = b;
  EXPECT_EQ(as_string, "b");
  EXPECT_EQ(as_view, "b");
  std::ostringstream os;
  os << b;
  EXPECT_EQ(os.str(), "b");
  EXPECT_EQ(Value(b), Value("b"));
}

TEST(Key, ThreadsInterningTogetherGetTheSameText) {
  const int kThreads = 8;
  std::vector<std::vector<const std::string*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      // Every thread interns the same 500 texts in the same order, so equal pointer lists mean no
      // text got two entries.
      for (int i = 0; i < 500; ++i) seen[t].push_back(&Key("shared-" + std::to_string(i)).str());
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

// In a child process: the table is the process's own.
TEST(KeyDeathTest, ATableFullOfKeysLeavesLaterOnesOwned) {
  // At most kInternedCount + 2 keys are made, stopping at the first one that reports owned();
  // filled stays false if none does.
  EXPECT_EXIT(
      {
        std::vector<Key> keys;
        bool filled = false;
        for (std::size_t i = 0; i <= Key::kInternedCount + 1; ++i) {
          keys.emplace_back("fill-" + std::to_string(i));
          if (keys.back().owned()) {
            filled = true;
            break;
          }
        }
        // Keys already interned stay shared; new ones own their texts.
        const bool ok = filled && !Key("fill-1").owned() && Key("one more").owned() &&
                        Key("one more") == Key("one more") && Key("fill-1").str() == "fill-1";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace twin
