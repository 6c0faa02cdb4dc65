#include "twin/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/compact_list.h"
#include "twin/json.h"

namespace twin {
namespace {

// A chain of `depth` containers, alternating lists and maps, around the leaf 1.
Value Deep(int depth) {
  Value v(1);
  for (int i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      v = Value(List{std::move(v)});
    } else {
      v = Value(Map{{"k", std::move(v)}});
    }
  }
  return v;
}

// The innermost value of a Deep() chain, walked without recursion.
const Value* Leaf(const Value& v) {
  const Value* at = &v;
  while (at->is_list() || at->is_map()) {
    at = at->is_list() ? &at->list()->front() : at->Find("k");
  }
  return at;
}

// Room for the few levels an answer wraps around the deepest admitted value.
constexpr int kDepth = json::kMaxDepth + 5;

TEST(ValueDeep, CopyCompareWriteReadDestroy) {
  Value v = Deep(kDepth);
  Value shallow = v;
  Value deep = DeepCopy(v);
  EXPECT_TRUE(v == shallow);
  EXPECT_TRUE(v == deep);
  EXPECT_EQ(*Leaf(deep), Value(1));

  std::string text = json::ToString(v);
  std::string open, close;
  for (int i = kDepth - 1; i >= 0; --i) open += i % 2 == 0 ? "[" : "{\"k\":";
  for (int i = 0; i < kDepth; ++i) close += i % 2 == 0 ? "]" : "}";
  EXPECT_EQ(text, open + "1" + close);
  // The written text of 10,005 levels is too deep to read back; 10,000 reads.
  EXPECT_FALSE(json::Read(text).ok);
  std::string readable = json::ToString(Deep(json::kMaxDepth));
  json::ReadResult r = json::Read(readable);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(json::ToString(r.value), readable);

  // Changing the deep copy's leaf leaves the source alone; the two differ.
  Value* at = &deep;
  while (at->is_list() || at->is_map()) {
    at = at->is_list() ? &at->list()->front() : &at->map()->at("k");
  }
  *at = Value("changed");
  EXPECT_EQ(*Leaf(v), Value(1));
  EXPECT_FALSE(v == deep);
  // Destroying all three (at scope end) must not recurse.
}

TEST(ValueDeep, ReplacingAndMovingDestroyIteratively) {
  Value v = Deep(kDepth);
  v = Value(2);  // the whole chain goes here
  EXPECT_EQ(v, Value(2));
  Value w = Deep(kDepth);
  Value moved = std::move(w);
  moved = Deep(kDepth);
  EXPECT_TRUE(moved.is_list());
  ListRef wide = std::make_shared<List>();
  for (int i = 0; i < 1000; ++i) wide->push_back(Deep(100));
  Value many(wide);
  wide.reset();
}

// Assigning a value that lives inside the assigned one: the old tree must
// outlive the move out of it, whether this was its only owner or not.
TEST(ValueAssign, FromInsideItself) {
  Value owned(Map{{"k", Value(List{1, "two"})}, {"other", 3}});
  owned = std::move(owned.map()->at("k"));
  ASSERT_TRUE(owned.is_list());
  EXPECT_EQ(owned, Value(List{1, "two"}));

  MapRef shared = Object({{"k", "inner"}});
  Value holder(shared);
  holder = std::move(shared->at("k"));
  EXPECT_EQ(holder, Value("inner"));
  EXPECT_TRUE(shared->at("k").is_null() || shared->at("k").is_string());

  Value chain = Deep(200);
  chain = std::move(chain.map()->at("k"));  // one level off the top
  EXPECT_TRUE(chain.is_list());
  EXPECT_EQ(*Leaf(chain), Value(1));
}

// Object sorts its members by key; of repeated keys the first given stays.
TEST(ValueObject, SortsAndKeepsTheFirstOfRepeatedKeys) {
  MapRef nested = Object({{"n", 1}});
  MapRef m = Object({{"b", 1}, {"a", Value(nested)}, {"c", "x"}, {"b", 2}, {"a", 3}});
  ASSERT_EQ(m->size(), 3u);
  std::string keys;
  for (const auto& [k, v] : *m) keys += k;
  EXPECT_EQ(keys, "abc");
  EXPECT_EQ(m->at("b"), Value(1));
  EXPECT_EQ(m->at("a").map().get(), nested.get());
  EXPECT_TRUE(Object()->empty());

  // More members than the builder orders on its stack, given in descending
  // order with every key twice.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("k" + std::to_string(100 + i));
  MapRef big = Object({{names[39], 39}, {names[38], 38}, {names[37], 37}, {names[36], 36},
                       {names[35], 35}, {names[34], 34}, {names[33], 33}, {names[32], 32},
                       {names[31], 31}, {names[30], 30}, {names[29], 29}, {names[28], 28},
                       {names[27], 27}, {names[26], 26}, {names[25], 25}, {names[24], 24},
                       {names[23], 23}, {names[22], 22}, {names[21], 21}, {names[20], 20},
                       {names[19], 19}, {names[18], 18}, {names[17], 17}, {names[16], 16},
                       {names[15], 15}, {names[14], 14}, {names[13], 13}, {names[12], 12},
                       {names[39], -1}, {names[0], 0}, {names[0], -1}});
  ASSERT_EQ(big->size(), 29u);
  std::string last;
  for (const auto& [k, v] : *big) {
    EXPECT_LT(last, k);
    last = k;
  }
  EXPECT_EQ(big->at(names[39]), Value(39));
  EXPECT_EQ(big->at(names[0]), Value(0));
}

TEST(ValueCopy, ShallowCopySharesContainers) {
  MapRef nested = Object({{"n", 1}});
  Value record(Map{{"inner", Value(nested)}, {"list", Value(List{1, 2})}});
  Value copy = record;
  EXPECT_EQ(copy.map().get(), record.map().get());
  copy.map()->insert_or_assign("added", true);
  EXPECT_NE(record.Find("added"), nullptr);
  nested->insert_or_assign("n", 2);
  EXPECT_EQ(*record.Find("inner")->Find("n"), Value(2));
}

TEST(ValueCopy, DeepCopySharesNothing) {
  MapRef nested = Object({{"n", 1}});
  ListRef items = Array({Value(nested), "s"});
  Value record(Map{{"inner", Value(nested)}, {"items", Value(items)}, {"text", "x"}});
  Value copy = DeepCopy(record);
  EXPECT_TRUE(copy == record);
  EXPECT_NE(copy.map().get(), record.map().get());
  EXPECT_NE(copy.Find("inner")->map().get(), nested.get());
  EXPECT_NE(copy.Find("items")->list().get(), items.get());
  EXPECT_NE(copy.Find("items")->list()->front().map().get(), nested.get());

  nested->insert_or_assign("n", 2);
  items->push_back(3);
  EXPECT_EQ(*copy.Find("inner")->Find("n"), Value(1));
  EXPECT_EQ(copy.Find("items")->list()->size(), 2u);
  EXPECT_FALSE(copy == record);

  MapRef r = DeepCopyRecord(nested);
  EXPECT_NE(r.get(), nested.get());
  EXPECT_EQ(*r, *nested);
  EXPECT_TRUE(DeepCopyRecord(nullptr)->empty());
}

// A long text lives in one shared buffer: copies share it, yet it reads,
// compares and writes as any text, and a deep copy shares nothing.
TEST(ValueText, LongTextsAreSharedBetweenCopies) {
  const std::size_t n = Value::kSharedTextBytes;
  for (std::size_t size : {n - 1, n, 3 * n}) {
    std::string text(size, 'x');
    text[size / 2] = '"';
    Value v(text);
    EXPECT_TRUE(v.is_string());
    EXPECT_EQ(v.kind(), Kind::kString);
    EXPECT_EQ(v.shares_text(), size >= n) << size;
    EXPECT_EQ(v.string_value(), text);

    Value copy = v;
    Value in_map(Map{{"text", v}});
    EXPECT_EQ(&copy.string_value() == &v.string_value(), size >= n) << size;
    EXPECT_EQ(copy, v);
    EXPECT_EQ(copy, Value(std::string_view(text)));  // a separate buffer, equal text
    EXPECT_NE(copy, Value(text + "y"));
    EXPECT_EQ(json::ToString(in_map), json::ToString(Value(Map{{"text", Value(text)}})));
    EXPECT_EQ(json::ToString(v), "\"" + text.substr(0, size / 2) + "\\\"" +
                                     text.substr(size / 2 + 1) + "\"");

    Value deep = DeepCopy(in_map);
    EXPECT_NE(&deep.Find("text")->string_value(), &v.string_value());
    EXPECT_EQ(deep, in_map);
    Value deep_list = DeepCopy(Value(List{v}));
    EXPECT_NE(&deep_list.list()->front().string_value(), &v.string_value());
    EXPECT_NE(&DeepCopy(v).string_value(), &v.string_value());
  }
}

// A list holding a shared text keeps its tree, so compacting never copies
// the text; what it writes is the same either way.
TEST(ValueText, ListsHoldingASharedTextAreNotCompacted) {
  Value long_text(std::string(Value::kSharedTextBytes, 'a'));
  Value blocks(List{Value(Map{{"type", "text"}, {"text", long_text}})});
  Value kept = Compacted(blocks);
  EXPECT_EQ(kept.compact(), nullptr);
  EXPECT_EQ(&kept.list()->front().Find("text")->string_value(), &long_text.string_value());
  Value short_blocks(List{Value(Map{{"type", "text"}, {"text", "a"}})});
  EXPECT_NE(Compacted(short_blocks).compact(), nullptr);
}

TEST(ValueEquality, KindsAndContents) {
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {"NullNull", Value(), Value(nullptr), true},
      {"IntVsDouble", Value(1), Value(1.0), false},
      {"IntVsNumberText", Value(1), Value::NumberText("1"), false},
      {"NumberTexts", Value::NumberText("1.50"), Value::NumberText("1.50"), true},
      {"NumberTextsDiffer", Value::NumberText("1.5"), Value::NumberText("1.50"), false},
      {"Strings", Value("a"), Value(std::string("a")), true},
      {"BoolVsInt", Value(true), Value(1), false},
      {"EmptyListVsEmptyMap", Value::EmptyList(), Value::EmptyMap(), false},
      {"EmptyListVsNull", Value::EmptyList(), Value(), false},
      {"NullPointerIsNull", Value(ListRef()), Value(), true},
      {"ListsByContent", Value(List{1, "a"}), Value(List{1, "a"}), true},
      {"ListOrderMatters", Value(List{1, 2}), Value(List{2, 1}), false},
      {"ListLength", Value(List{1}), Value(List{1, 1}), false},
      {"MapsByContent", Value(Map{{"a", 1}, {"b", Value(List{})}}),
       Value(Map{{"b", Value(List{})}, {"a", 1}}), true},
      {"MapKeysDiffer", Value(Map{{"a", 1}}), Value(Map{{"b", 1}}), false},
      {"MapValuesDiffer", Value(Map{{"a", 1}}), Value(Map{{"a", 2}}), false},
      {"NestedDiffer", Value(Map{{"a", Value(List{Value(Map{{"x", 1}})})}}),
       Value(Map{{"a", Value(List{Value(Map{{"x", 2}})})}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

// Writers skip looking for NaN and infinities until a Value has held one.
TEST(ValueAccess, NonFiniteNumbersAreNoted) {
  Value finite(1.5);
  Value not_a_number(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(Value::AnyNonFinite());
}

TEST(ValueAccess, FindAndKinds) {
  Value m(Map{{"a", 1}});
  ASSERT_NE(m.Find("a"), nullptr);
  EXPECT_EQ(m.Find("b"), nullptr);
  EXPECT_EQ(Value(List{1}).Find("a"), nullptr);
  EXPECT_EQ(Value("a").Find("a"), nullptr);
  EXPECT_EQ(Value(3).kind(), Kind::kInt);
  EXPECT_EQ(Value(3u).kind(), Kind::kInt);
  EXPECT_EQ(Value(3.0).kind(), Kind::kDouble);
  EXPECT_EQ(Value("s").kind(), Kind::kString);
  EXPECT_EQ(Value(false).kind(), Kind::kBool);
  EXPECT_TRUE(Value::NumberText("1").is_number());
}

// A list of every kind a compacted list takes, nested a few levels.
Value CompactableBlocks() {
  MapRef text = Object({{"type", "text"},
                        {"text", "a <b> & \"c\"\n\t\x01 caf\u00e9 \u2028 \U0001F600"},
                        {"style", Value(Object({{"bold", true}, {"code", false}}))}});
  MapRef section = Object({{"type", "rich_text_section"},
                           {"elements", Value(Array({Value(text), Value()}))},
                           {"indent", 2.0},
                           {"offset", -0.0},
                           {"ratio", 1e-7},
                           {"empty", Value::EmptyMap()},
                           {"none", Value::EmptyList()}});
  return Value(Array({Value(Object({{"type", "rich_text"},
                                    {"block_id", "b00001"},
                                    {"elements", Value(Array({Value(section)}))}})),
                      "https://slack.com/x", 3.5}));
}

TEST(ValueCompacted, WritesAndReadsBackAsItsTree) {
  const Value tree = CompactableBlocks();
  const Value compact = Compacted(tree);
  ASSERT_NE(compact.compact(), nullptr);
  EXPECT_TRUE(compact.is_list());
  EXPECT_EQ(compact.kind(), Kind::kList);
  EXPECT_TRUE(compact.compact()->may_rewrite());
  EXPECT_TRUE(compact.compact()->html_bytes());

  // Written alone and inside a record, with and without HTML escaping.
  const Value record(Object({{"blocks", tree}, {"ts", "1.2"}}));
  const Value compact_record(Object({{"blocks", compact}, {"ts", "1.2"}}));
  for (bool html : {false, true}) {
    SCOPED_TRACE(html ? "html" : "plain");
    json::WriteOptions opts{html, false};
    EXPECT_EQ(json::ToString(compact, opts), json::ToString(tree, opts));
    EXPECT_EQ(json::ToString(compact_record, opts), json::ToString(record, opts));
  }
  // A rewrite sees every text of the list, and the list stays text.
  json::WriteOptions rewriting{false, false};
  std::vector<std::string> offered;
  rewriting.rewrite = [&offered](const std::string& text, std::string* out) {
    offered.push_back(text);
    *out = "R:" + text;
    return true;
  };
  std::string from_tree, from_compact;
  ASSERT_TRUE(json::Write(record, &from_tree, rewriting).ok);
  const std::vector<std::string> offered_by_tree = offered;
  offered.clear();
  ASSERT_TRUE(json::Write(compact_record, &from_compact, rewriting).ok);
  EXPECT_EQ(from_compact, from_tree);
  EXPECT_EQ(offered, offered_by_tree);
  EXPECT_EQ(compact.compact()->read(), nullptr);

  // Reading it back gives an equal tree, the same one each time.
  EXPECT_TRUE(compact == tree);
  EXPECT_TRUE(tree == compact);
  ASSERT_NE(compact.compact()->read(), nullptr);
  EXPECT_EQ(compact.list().get(), compact.compact()->read());
  EXPECT_EQ(json::ToString(compact), json::ToString(tree));
  EXPECT_TRUE(Compacted(tree) == compact);
  EXPECT_FALSE(Compacted(Value(Array({"x"}))) == compact);
}

TEST(ValueCompacted, PhrasesStandInForTheirTextsOnly) {
  auto message_blocks = [](const char* text) {
    Value section(
        Object({{"type", "rich_text_section"},
                {"elements", Value(Array({Value(Object({{"type", "text"}, {"text", text}}))}))}}));
    return Value(Array({Value(Object(
        {{"type", "rich_text"}, {"block_id", "b00001"}, {"elements", Value(Array({section}))}}))}));
  };
  const Value cases[] = {
      message_blocks("engine bench"),
      message_blocks("\"type\":\"text\" [{\"block_id\":\""),
      message_blocks(""),
      Value(Array({"\"type\":\"", "[{\"block_id\":\"", "\"text\":{", "\x01\x1f", "\x7f"})),
      Value(Array({Value(Object(
          {{"type", "section"},
           {"text", Value(Object({{"type", "mrkdwn"}, {"text", "*hi*"}, {"verbatim", false}}))},
           {"accessory",
            Value(Object(
                {{"type", "image"}, {"image_url", "https://x/y.png"}, {"alt_text", "y"}}))}}))})),
  };
  for (const Value& tree : cases) {
    const std::string json = json::ToString(tree);
    SCOPED_TRACE(json);
    const Value compact = Compacted(tree);
    ASSERT_NE(compact.compact(), nullptr);
    EXPECT_EQ(compact.compact()->JSON(), json);
    EXPECT_EQ(json::ToString(compact, {true, false}), json::ToString(tree, {true, false}));
    EXPECT_TRUE(compact.compact()->ReadFresh() == tree);
  }
  // A plain-text message's blocks keep little more than their two texts.
  const Value plain = Compacted(message_blocks("engine bench"));
  EXPECT_EQ(plain.compact()->kept_size(), std::string("b00001engine bench").size() + 3);
}

TEST(ValueEncoded, WritesItsTextAndKeepsItsTree) {
  const Value blocks = Compacted(CompactableBlocks());
  ListRef page = Array({Value(Object({{"n", 3},
                                      {"d", 1.5},
                                      {"exact", Value::NumberText("1.50")},
                                      {"bad", "caf\xc3"},
                                      {"k\xfe", "v"},
                                      {"url", "https://slack.com/a"},
                                      {"blocks", blocks}})),
                        "<&>", Value()});
  const Value tree(page);
  const Value encoded = Encoded(tree);
  ASSERT_NE(encoded.compact(), nullptr);
  EXPECT_TRUE(encoded.compact()->encoded());
  EXPECT_EQ(encoded.list().get(), page.get());
  EXPECT_TRUE(encoded == tree);
  // Its text is made by the first writer; encoding it is one step.
  EXPECT_TRUE(encoded.compact()->may_rewrite());
  EXPECT_TRUE(encoded.compact()->html_bytes());
  EXPECT_GE(encoded.compact()->levels(), 2 + blocks.compact()->levels());
  for (bool html : {false, true}) {
    json::WriteOptions opts{html, false};
    EXPECT_EQ(json::ToString(encoded, opts), json::ToString(tree, opts));
  }
  json::WriteOptions rewriting{false, false};
  rewriting.rewrite = [](const std::string& text, std::string* out) {
    if (!text.starts_with("https://slack.com")) return false;
    *out = "http://twin" + text.substr(17);
    return true;
  };
  // With and without a key the rewriting writer declines.
  for (const Value& v : {tree, Value(Array({Value(Object({{"n", 3},
                                                          {"bad", "caf\xc3"},
                                                          {"url", "https://slack.com/a"},
                                                          {"blocks", blocks}}))}))}) {
    const Value e = Encoded(v);
    ASSERT_NE(e.compact(), nullptr);
    std::string from_tree, from_encoded;
    json::WriteResult want = json::Write(v, &from_tree, rewriting);
    json::WriteResult got = json::Write(e, &from_encoded, rewriting);
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.declined, want.declined);
    if (want.ok) {
      EXPECT_NE(from_tree.find("http://twin/a"), std::string::npos);
      EXPECT_EQ(from_encoded, from_tree);
    }
  }

  // A deep copy keeps integers and numbers as text, and shares nothing.
  Value copy = DeepCopy(encoded);
  EXPECT_EQ(copy.compact(), nullptr);
  EXPECT_TRUE(copy == tree);
  EXPECT_NE(copy.list().get(), page.get());
  EXPECT_TRUE(copy.list()->front().Find("n")->is_int());
  // Two encoded lists of equal text but different numbers differ.
  EXPECT_FALSE(Encoded(Value(Array({1}))) == Encoded(Value(Array({1.0}))));

  // Lists the writer refuses fail alike; lists inside write alike.
  const Value refused(Array({std::numeric_limits<double>::infinity()}));
  std::string ignored;
  EXPECT_EQ(json::Write(Encoded(refused), &ignored).error, json::Write(refused, &ignored).error);
  EXPECT_EQ(json::ToString(Encoded(refused)), "");
  const Value nested(Array({Encoded(Value(Array({"a", 1}))), Compacted(Value(Array({"<b>"})))}));
  for (bool html : {false, true}) {
    json::WriteOptions opts{html, false};
    EXPECT_EQ(json::ToString(Encoded(nested), opts), json::ToString(nested, opts));
  }
  EXPECT_EQ(Encoded(Value(Object({{"a", 1}}))).compact(), nullptr);
  EXPECT_EQ(Encoded(encoded).compact(), encoded.compact());
}

TEST(ValueCompacted, KeepsWhatItsTextWouldNotGiveBack) {
  Value deep("leaf");
  for (int i = 0; i < 65; ++i) deep = Value(Array({deep}));
  Value shallow_enough("leaf");
  for (int i = 0; i < 64; ++i) shallow_enough = Value(Array({shallow_enough}));
  struct Case {
    const char* name;
    Value v;
    bool compacts;
  };
  const Case cases[] = {
      {"text", Value(Array({"a"})), true},
      {"integer", Value(Array({Value(Object({{"n", 1}}))})), false},
      {"number_text", Value(Array({Value::NumberText("1.50")})), false},
      {"nan", Value(Array({std::numeric_limits<double>::quiet_NaN()})), false},
      {"invalid_text", Value(Array({"caf\xc3"})), false},
      {"invalid_key", Value(Array({Value(Object({{"k\xff", "v"}}))})), false},
      {"nested_compact", Value(Array({Compacted(Value(Array({"a"})))})), false},
      {"65_levels", deep, false},
      {"64_levels", shallow_enough, true},
      {"empty", Value::EmptyList(), false},
      {"map", Value(Object({{"a", "b"}})), false},
      {"text_alone", Value("a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value out = Compacted(c.v);
    EXPECT_EQ(out.compact() != nullptr, c.compacts);
    if (!c.compacts) {
      EXPECT_EQ(out.kind(), c.v.kind());
      if (c.v.is_list()) {
        EXPECT_EQ(out.list().get(), c.v.list().get());
      }
    } else {
      EXPECT_EQ(json::ToString(out), json::ToString(c.v));
      EXPECT_TRUE(out == c.v);
    }
  }
  // Compacting twice changes nothing.
  Value once = Compacted(Value(Array({"a"})));
  EXPECT_EQ(Compacted(once).compact(), once.compact());
}

TEST(ValueCompacted, CopiesShareTheTextAndDeepCopiesShareNothing) {
  const Value compact = Compacted(CompactableBlocks());
  Value record(Object({{"blocks", compact}}));
  Value copy = record;
  EXPECT_EQ(copy.Find("blocks")->compact(), compact.compact());

  Value deep = DeepCopy(record);
  ASSERT_NE(deep.Find("blocks"), nullptr);
  EXPECT_EQ(deep.Find("blocks")->compact(), nullptr);
  EXPECT_EQ(json::ToString(*deep.Find("blocks")), json::ToString(compact));
  // The stored text was not read to make the copy.
  EXPECT_EQ(compact.compact()->read(), nullptr);
  Value deep_list = DeepCopy(compact);
  EXPECT_EQ(deep_list.compact(), nullptr);
  EXPECT_EQ(json::ToString(deep_list), json::ToString(compact));
  Value in_list = DeepCopy(Value(Array({compact})));
  EXPECT_EQ(in_list.list()->front().compact(), nullptr);
  EXPECT_EQ(compact.compact()->read(), nullptr);
  EXPECT_TRUE(deep_list == compact);

  // The last hold frees text and tree alike, wherever it goes.
  Value moved;
  {
    Value holder = Compacted(CompactableBlocks());
    (void)holder.list();
    moved = std::move(holder);
  }
  moved = Value();
}

TEST(ValueEncoded, WritersRacingForTheTextWriteTheSameBytes) {
  const Value tree = CompactableBlocks();
  const std::string want = json::ToString(tree);
  const Value encoded = Encoded(tree);
  std::vector<std::string> got(8);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < got.size(); ++i) {
    writers.emplace_back([&encoded, &got, i] { got[i] = json::ToString(encoded); });
  }
  for (std::thread& t : writers) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

TEST(ValueCompacted, ReadOnceFromManyThreads) {
  const Value compact = Compacted(CompactableBlocks());
  std::vector<const List*> seen(8, nullptr);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&compact, &seen, i] { seen[i] = compact.list().get(); });
  }
  for (std::thread& t : readers) t.join();
  for (const List* l : seen) EXPECT_EQ(l, compact.compact()->read());
}

}  // namespace
}  // namespace twin
