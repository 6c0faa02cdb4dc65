#include "road/body.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include "twin/json.h"
#include "twin/text.h"

namespace twin {

namespace {

bool isBodyBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The form's distinct keys in order of first appearance, each with all its
// values in order.
struct KeyValues {
  std::string key;
  std::vector<std::string> values;
};

std::optional<std::vector<KeyValues>> parseFormKeys(std::string_view body) {
  std::optional<FormPairs> pairs = ParseFormPairs(body);
  if (!pairs) return std::nullopt;
  // Equal keys are brought together by sorting rather than hashing, so that
  // no choice of keys can make the grouping slower than n log n. The sort is
  // stable, so each key's values stay in body order.
  std::vector<std::size_t> order(pairs->size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return (*pairs)[a].first < (*pairs)[b].first;
  });
  struct Group {
    std::size_t first;  // where the key first appears
    KeyValues kv;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto& [k, v] = (*pairs)[order[i]];
    if (groups.empty() || k != groups.back().kv.key) {
      groups.push_back({order[i], {std::move(k), {}}});
    }
    groups.back().kv.values.push_back(std::move(v));
  }
  std::sort(groups.begin(), groups.end(),
            [](const Group& a, const Group& b) { return a.first < b.first; });
  std::vector<KeyValues> keys;
  keys.reserve(groups.size());
  for (Group& g : groups) keys.push_back(std::move(g.kv));
  return keys;
}

// formKeySegments with a cap on the bracketed segments: returns false as soon
// as the key holds more than max_levels of them.
bool keySegments(std::string_view key, std::size_t max_levels,
                 std::vector<std::string_view>* segs) {
  segs->clear();
  std::size_t open = key.find('[');
  segs->push_back(key.substr(0, open));
  if (open == std::string_view::npos) return true;
  std::string_view rest = key.substr(open);
  while (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) break;
    if (segs->size() > max_levels) return false;
    segs->push_back(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  }
  return true;
}

// The object a plain form builds, while its keys are applied. Inserting
// into a Map moves every member after the new one, so applying the keys
// straight to Maps would cost time quadratic in their number when they come
// in descending order; here a member is found or added in O(log n) whatever
// the order, and each object becomes a Map in one step at the end.
//
// Node kTop is the top object. A member is an entry of members_ under its
// object's node and its name; replacing it points the entry at a new node,
// which leaves whatever the old one held unreachable. Nodes are numbered in
// the order they are made, and an object is always made before anything in
// it, so every node's number is greater than its object's.
class FormTree {
 public:
  // Member names are views into the texts of keys, so keys must outlive the
  // tree and stay in place; Build moves the values out of it.
  explicit FormTree(std::vector<KeyValues>& keys) : keys_(keys) { Add(Kind::kObject); }
  FormTree(const FormTree&) = delete;
  FormTree& operator=(const FormTree&) = delete;

  static constexpr std::size_t kTop = 0;

  // The object under name in object `at`, made anew when the member is
  // missing or holds anything but an object.
  std::size_t StepInto(std::size_t at, std::string_view name) {
    auto [it, added] = members_.try_emplace({at, name}, 0);
    if (added || nodes_[it->second].kind != Kind::kObject) it->second = Add(Kind::kObject);
    return it->second;
  }
  // Stores under name in object `at` the last value of keys[key], replacing
  // what was there.
  void StoreText(std::size_t at, std::string_view name, std::size_t key) {
    members_.insert_or_assign({at, name}, Add(Kind::kText, key));
  }
  // Stores under name in object `at` every value of keys[key], as a list.
  void StoreList(std::size_t at, std::string_view name, std::size_t key) {
    members_.insert_or_assign({at, name}, Add(Kind::kList, key));
  }

  // The top object, with every object below it built. Call once.
  MapRef Build() {
    // Which nodes are still reachable from the top, and how many members
    // each object has. members_ is ordered by object number, which is below
    // its members' numbers, so each object's own entry is settled before its
    // members are visited.
    std::vector<bool> live(nodes_.size(), false);
    std::vector<std::size_t> sizes(objects_, 0);
    live[kTop] = true;
    for (const auto& [where, node] : members_) {
      live[node] = live[where.first];
      ++sizes[nodes_[where.first].index];
    }
    // Walked backwards, the members of everything inside an object come
    // before the object's own, so its nested objects are complete when it is.
    std::vector<MapRef> built(objects_);
    for (auto it = members_.rbegin(); it != members_.rend();) {
      const Node& object = nodes_[it->first.first];
      if (!live[it->first.first]) {
        it = std::next(it, static_cast<std::ptrdiff_t>(sizes[object.index]));
        continue;
      }
      Map::storage members;
      members.reserve(sizes[object.index]);
      for (std::size_t i = 0; i < sizes[object.index]; ++i, ++it) {
        members.emplace_back(Key(it->first.second), Take(it->second, built));
      }
      std::reverse(members.begin(), members.end());
      built[object.index] = std::make_shared<Map>(Map::FromMembers(std::move(members)));
    }
    return built[nodes_[kTop].index] ? built[nodes_[kTop].index] : std::make_shared<Map>();
  }

 private:
  enum class Kind : std::uint8_t { kObject, kText, kList };
  struct Node {
    Kind kind;
    // kObject: the object's own number among the objects; kText and kList:
    // the index in keys_ of the values held.
    std::size_t index;
  };

  std::size_t Add(Kind kind, std::size_t key = 0) {
    nodes_.push_back({kind, kind == Kind::kObject ? objects_++ : key});
    return nodes_.size() - 1;
  }

  // The value of node n; an object comes from built, where an object
  // without members has nothing and is empty.
  Value Take(std::size_t n, std::vector<MapRef>& built) {
    const Node& node = nodes_[n];
    switch (node.kind) {
      case Kind::kObject: {
        MapRef m = std::move(built[node.index]);
        return m ? Value(std::move(m)) : Value::EmptyMap();
      }
      case Kind::kText:
        return Value(std::move(keys_[node.index].values.back()));
      case Kind::kList: {
        auto list = std::make_shared<List>();
        list->reserve(keys_[node.index].values.size());
        for (std::string& v : keys_[node.index].values) list->emplace_back(std::move(v));
        return Value(std::move(list));
      }
    }
    return Value();
  }

  std::vector<KeyValues>& keys_;
  std::vector<Node> nodes_;
  std::size_t objects_ = 0;
  std::map<std::pair<std::size_t, std::string_view>, std::size_t> members_;
};

// Whether the keys of m read as the integers 0..n-1, each exactly once.
bool indexKeyed(const Map& m) {
  const std::size_t n = m.size();
  if (n == 0) return false;
  std::vector<bool> seen(n, false);
  for (const auto& [k, v] : m) {
    std::optional<std::int64_t> i = text::ParseInt(k);
    if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= n || seen[*i]) return false;
    seen[*i] = true;
  }
  return true;
}

}  // namespace

std::string EncodingForMediaType(std::string_view content_type) {
  std::string mt = MediaTypeLax(content_type);
  if (mt == "application/json") return "json";
  if (mt == "application/x-www-form-urlencoded") return "form";
  return "";
}

bool acceptsEncoding(const std::vector<std::string>& accepted, std::string_view name) {
  return std::find(accepted.begin(), accepted.end(), name) != accepted.end();
}

std::string labelledEncoding(std::string_view content_type,
                             const std::vector<std::string>& accepted) {
  if (!content_type.empty()) return EncodingForMediaType(content_type);
  return acceptsEncoding(accepted, "form") ? "form" : "json";
}

bool looksLikeJSON(std::string_view body) {
  for (char c : body) {
    if (isBodyBlank(c)) continue;
    return c == '{' || c == '[';
  }
  return false;
}

BodyResultValue decodeJSON(std::string_view body) {
  json::ReadResult r = json::Read(body);
  if (!r.ok) return {nullptr, BodyDecode::kInvalidJSON};
  if (!r.value.is_map()) return {nullptr, BodyDecode::kNotObject};
  return {r.value.map(), BodyDecode::kDecoded};
}

std::vector<std::string_view> formKeySegments(std::string_view key) {
  std::vector<std::string_view> segs;
  (void)keySegments(key, static_cast<std::size_t>(-1), &segs);
  return segs;
}

void normalizeFormArrays(Map& top) {
  // Every object below top in pre-order; walking the list backwards visits
  // each object after everything inside it, so inner lists form first. The
  // slots stay put: values change below, but no map gains or loses a member.
  std::vector<Value*> slots;
  std::vector<Map*> pending{&top};
  while (!pending.empty()) {
    Map* m = pending.back();
    pending.pop_back();
    for (auto& [k, v] : *m) {
      if (!v.is_map()) continue;
      slots.push_back(&v);
      pending.push_back(v.map().get());
    }
  }
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    Value& slot = **it;
    Map& m = *slot.map();
    if (!indexKeyed(m)) continue;
    List list(m.size());
    for (auto& [k, v] : m) list[*text::ParseInt(k)] = std::exchange(v, Value());
    slot = Value(std::move(list));
  }
}

MapRef parseForm(std::string_view body) {
  std::optional<std::vector<KeyValues>> keys = parseFormKeys(body);
  if (!keys) return nullptr;
  FormTree tree(*keys);
  std::vector<std::string_view> segs;
  for (std::size_t k = 0; k < keys->size(); ++k) {
    if (!keySegments((*keys)[k].key, kMaxFormKeyLevels, &segs)) return nullptr;
    std::size_t cur = FormTree::kTop;
    if (segs.size() >= 2 && segs.back().empty()) {
      for (std::size_t i = 0; i + 2 < segs.size(); ++i) cur = tree.StepInto(cur, segs[i]);
      tree.StoreList(cur, segs[segs.size() - 2], k);
    } else {
      for (std::size_t i = 0; i + 1 < segs.size(); ++i) cur = tree.StepInto(cur, segs[i]);
      tree.StoreText(cur, segs.back(), k);
    }
  }
  MapRef top = tree.Build();
  normalizeFormArrays(*top);
  return top;
}

MapRef parseFormStyled(std::string_view body, std::string_view style) {
  if (style != "json_fields") return parseForm(body);
  std::optional<std::vector<KeyValues>> keys = parseFormKeys(body);
  if (!keys) return nullptr;
  auto top = std::make_shared<Map>();
  for (KeyValues& kv : *keys) {
    std::string& last = kv.values.back();
    if (looksLikeJSON(last)) {
      json::ReadResult r = json::Read(last);
      if (r.ok) {
        top->insert_or_assign(std::move(kv.key), std::move(r.value));
        continue;
      }
    }
    top->insert_or_assign(std::move(kv.key), Value(std::move(last)));
  }
  return top;
}

BodyResultValue decodeDeclared(const BodyInputs& in) {
  std::string enc;
  if (in.ct_selects) {
    enc = labelledEncoding(in.content_type, in.accepted);
    if (!acceptsEncoding(in.accepted, enc)) return {nullptr, BodyDecode::kUnaccepted};
  } else {
    enc = in.accepted.front();
  }
  if (enc == "form") return {parseFormStyled(in.raw, in.form_style), BodyDecode::kDecoded};
  return decodeJSON(in.raw);
}

BodyResultValue decodeBody(const BodyInputs& in) {
  if (in.raw.empty()) return {};
  if (!in.accepted.empty()) return decodeDeclared(in);
  if (in.policy == "form") return {parseForm(in.raw), BodyDecode::kDecoded};
  if (in.policy == "json") return decodeJSON(in.raw);

  // Sniffing: anything but a JSON object read leniently leaves no object, and
  // the code stays 0 either way.
  auto lenientObject = [&]() -> MapRef {
    json::ReadResult r = json::Read(in.raw);
    return r.ok && r.value.is_map() ? r.value.map() : nullptr;
  };
  bool form_labelled =
      in.content_type.find("application/x-www-form-urlencoded") != std::string_view::npos;
  if (!form_labelled && looksLikeJSON(in.raw)) return {lenientObject(), BodyDecode::kDecoded};
  MapRef form = parseForm(in.raw);
  if (!form) form = lenientObject();
  return {form, BodyDecode::kDecoded};
}

}  // namespace twin
