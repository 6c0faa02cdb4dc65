#include "road/body.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "road/auth.h"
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
  std::vector<KeyValues> keys;
  std::unordered_map<std::string, std::size_t> index;
  for (auto& [k, v] : *pairs) {
    auto [it, inserted] = index.try_emplace(k, keys.size());
    if (inserted) keys.push_back({std::move(k), {}});
    keys[it->second].values.push_back(std::move(v));
  }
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

// Steps into the object under seg, putting a new one there when the entry is
// missing or holds anything but an object.
Map& stepInto(Map& cur, std::string_view seg) {
  auto it = cur.find(seg);
  if (it == cur.end()) it = cur.emplace(std::string(seg), Value()).first;
  if (!it->second.is_map()) it->second = Value::EmptyMap();
  return *it->second.map();
}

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
  // Keys with different first segments fill different members of top, so
  // taking them in the order of those segments (and in body order within
  // one) builds the same object, while top then only ever grows at its end.
  std::stable_sort(keys->begin(), keys->end(), [](const KeyValues& a, const KeyValues& b) {
    return std::string_view(a.key).substr(0, a.key.find('[')) <
           std::string_view(b.key).substr(0, b.key.find('['));
  });
  auto top = std::make_shared<Map>();
  std::vector<std::string_view> segs;
  for (KeyValues& kv : *keys) {
    if (!keySegments(kv.key, kMaxFormKeyLevels, &segs)) return nullptr;
    Map* cur = top.get();
    if (segs.size() >= 2 && segs.back().empty()) {
      for (std::size_t i = 0; i + 2 < segs.size(); ++i) cur = &stepInto(*cur, segs[i]);
      auto list = std::make_shared<List>();
      list->reserve(kv.values.size());
      for (std::string& v : kv.values) list->emplace_back(std::move(v));
      cur->insert_or_assign(std::string(segs[segs.size() - 2]), Value(std::move(list)));
    } else {
      for (std::size_t i = 0; i + 1 < segs.size(); ++i) cur = &stepInto(*cur, segs[i]);
      cur->insert_or_assign(std::string(segs.back()), Value(std::move(kv.values.back())));
    }
  }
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

BodyResultValue Ctx::BodyResult() {
  if (!parsed_) {
    parsed_ = true;
    std::string content_type = Headers.Get("Content-Type");
    BodyInputs in{raw_body_,    content_type,     body_accepted_,
                  body_policy_, body_ct_selects_, form_style_};
    BodyResultValue r = decodeBody(in);
    body_ = std::move(r.body);
    decode_ = r.decode;
  }
  return {body_, decode_};
}

std::string Ctx::Path(std::string_view name) const {
  auto it = PathParams.find(std::string(name));
  return it == PathParams.end() ? std::string() : it->second;
}

std::string Ctx::Actor() const { return actorFromHeaders(Headers, actor_key_header_); }

}  // namespace twin
