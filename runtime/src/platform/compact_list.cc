/*
 * Storage and lifetime of CompactList: a header and its kept bytes live in one allocation, and
 * CompactRef counts holds on it. Make shrinks a writer's JSON text by replacing each known phrase
 * with its one-byte code. AppendText expands those codes back and can HTML-escape < > & as it
 * goes. MakeEncoded instead keeps the tree and leaves a slot for a text made later. list() parses
 * a text-only list's tree once and publishes it, while Tree gives a walker a private tree without
 * publishing one.
 */
#include "platform/compact_list.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace twin {

// A copy shares the same CompactList and adds one hold. The destructor drops one hold, and the
// last Drop frees the allocation.
CompactRef::CompactRef(const CompactRef& o) noexcept : p_(o.p_) {
  if (p_) p_->Hold();
}

CompactRef::~CompactRef() {
  if (p_) p_->Drop();
}

namespace {

// The phrases a kept text replaces, by the byte that stands for each (1 to
// 31). Keys come in ascending order in the writer's text; the long phrases
// are whole runs of the blocks a plain-text message gets.
constexpr std::string_view kPhrases[] = {
    {},
    R"(","elements":[{"elements":[{"text":")",
    R"(","type":"text"}],"type":"rich_text_section"}],"type":"rich_text"}])",
    R"([{"block_id":")",
    R"("type":"rich_text_section")",
    R"("type":"rich_text")",
    R"("type":"text")",
    R"("type":"mrkdwn")",
    R"("type":"plain_text")",
    R"("type":"section")",
    R"("type":"link")",
    R"("type":"user")",
    R"("type":"emoji")",
    R"("type":")",
    R"("elements":[)",
    R"("block_id":")",
    R"("text":")",
    R"("text":{)",
    R"("style":{)",
    R"("bold":true)",
    R"("italic":true)",
    R"("code":true)",
    R"("url":"https://)",
    R"("user_id":")",
    R"("name":")",
    R"("verbatim":false)",
    R"("emoji":true)",
    R"("fields":[)",
    R"("accessory":{)",
    R"("image_url":"https://)",
    R"("alt_text":")",
    R"("value":")",
};
// Index 0 is unused: byte zero never stands for a phrase, so a found of 0 in Make means no match.
static_assert(std::size(kPhrases) == 32);
// Make checks a phrase's second byte before the rest, so every phrase needs at least two bytes.
// This also means every replacement shrinks the text.
static_assert([] {
  for (std::size_t b = 1; b < std::size(kPhrases); ++b) {
    if (kPhrases[b].size() < 2) return false;
  }
  return true;
}());

// The phrase bytes to try at a byte of the writer's text, longest phrase first.
struct PhraseIndex {
  std::vector<std::uint8_t> by_first[256];
  PhraseIndex() {
    for (std::uint8_t b = 1; b < 32; ++b) {
      by_first[static_cast<unsigned char>(kPhrases[b][0])].push_back(b);
    }
    // Each first byte's codes are tried longest first, so a longer phrase wins over its own
    // prefix. At "type":"text" the 13-byte phrase is tried before the 8-byte "type":".
    for (auto& list : by_first) {
      std::stable_sort(list.begin(), list.end(), [](std::uint8_t a, std::uint8_t b) {
        return kPhrases[a].size() > kPhrases[b].size();
      });
    }
  }
};

// Built on first use; C++ runs this initialisation once even when threads race to it.
const PhraseIndex& Phrases() {
  static const PhraseIndex index;
  return index;
}

}  // namespace

CompactList* CompactList::Allocate(std::string_view kept, const Traits& traits, bool phrased,
                                   bool encoded) {
  // One block holds the header and, right after it, the kept bytes that kept() reads at this + 1.
  // Drop frees the block with the matching operator delete.
  void* mem = ::operator new(sizeof(CompactList) + kept.size());
  auto* c =
      new (mem) CompactList(static_cast<std::uint32_t>(kept.size()), traits, phrased, encoded);
  if (!kept.empty()) {
    std::memcpy(static_cast<char*>(mem) + sizeof(CompactList), kept.data(), kept.size());
  }
  return c;
}

const CompactList* CompactList::Make(std::string_view json, const Traits& traits) {
  const PhraseIndex& phrases = Phrases();
  // Kept bytes are never more than the text's; most texts fit on the stack.
  char small[512];
  std::string large;
  char* kept = small;
  // Replacements only shrink the text, so json.size() bytes of buffer always suffice.
  if (json.size() > sizeof(small)) {
    large.resize(json.size());
    kept = large.data();
  }
  std::size_t n = 0;
  // Greedy, left to right: at each byte the longest matching phrase is replaced by its code, or
  // else the byte is copied. The writer escapes control bytes, so in the kept text bytes 1 to 31
  // are only ever phrase codes.
  for (std::size_t i = 0; i < json.size();) {
    std::uint8_t found = 0;
    const std::size_t rest = json.size() - i;
    for (std::uint8_t b : phrases.by_first[static_cast<unsigned char>(json[i])]) {
      const std::string_view p = kPhrases[b];
      // Every phrase is longer than one byte: its second settles most tries.
      if (p.size() <= rest && json[i + 1] == p[1] &&
          std::memcmp(json.data() + i + 2, p.data() + 2, p.size() - 2) == 0) {
        found = b;
        break;
      }
    }
    if (found != 0) {
      kept[n++] = static_cast<char>(found);
      i += kPhrases[found].size();
    } else {
      kept[n++] = json[i++];
    }
  }
  // Allocate copies the kept bytes, so the stack or string buffer may go when Make returns.
  return Allocate(std::string_view(kept, n), traits, /*phrased=*/true, /*encoded=*/false);
}

const CompactList* CompactList::MakeEncoded(ListRef tree) {
  // An encoded list keeps no text bytes. The space after its header holds an atomic pointer to its
  // Written instead, built in place and null until written() publishes one.
  void* mem = ::operator new(sizeof(CompactList) + sizeof(std::atomic<const Written*>));
  auto* c = new (mem) CompactList(0, Traits{}, /*phrased=*/false, /*encoded=*/true);
  new (&c->writtenSlot()) std::atomic<const Written*>(nullptr);
  // The tree is set at once, so read() is never null for an encoded list and list() never parses.
  c->list_.store(new ListRef(std::move(tree)), std::memory_order_release);
  return c;
}

CompactList::~CompactList() {
  // list_ stays null for a text-only list that was never read, and deleting null does nothing.
  delete list_.load(std::memory_order_relaxed);
  if (encoded_) {
    delete writtenSlot().load(std::memory_order_relaxed);
    using Slot = std::atomic<const Written*>;
    // The slot was made with placement new, so it is destroyed by hand before the block is freed.
    writtenSlot().~Slot();
  }
}

CompactList::Traits CompactList::traits() const {
  // An encoded list's traits come from the text that written() makes, so asking for them may write
  // the whole tree.
  if (encoded_) return written().traits;
  Traits t;
  t.may_rewrite = may_rewrite_;
  t.html_bytes = html_bytes_;
  t.levels = levels_;
  return t;
}

bool CompactList::AppendText(std::string* out, bool html) const {
  std::string_view k;
  bool html_bytes = html_bytes_;
  if (encoded_) {
    const Written& w = written();
    if (!w.ok) return false;
    k = w.json;
    html_bytes = w.traits.html_bytes;
  } else {
    k = kept();
  }
  // If the text holds no < > or &, HTML mode has nothing to escape and the fast path below may
  // apply.
  html = html && html_bytes;
  // With no phrase codes to expand and no bytes to escape, the kept bytes are already the text.
  if (!html && !phrased_) {
    out->append(k);
    return true;
  }
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < k.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(k[i]);
    // Only a phrase code, or in HTML mode one of < > &, breaks the run of bytes copied as they
    // are. For example, a kept byte 0x10 appends kPhrases[16].
    if (c >= 0x20 && (!html || (c != '<' && c != '>' && c != '&'))) continue;
    out->append(k.data() + run, i - run);
    run = i + 1;
    if (c < 0x20) {
      out->append(kPhrases[c]);
    } else {
      // In a writer's text < > & stand only inside strings and keys.
      out->append(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
    }
  }
  out->append(k.data() + run, k.size() - run);
  return true;
}

void CompactList::Drop() const noexcept {
  // acq_rel ordering makes every other holder's earlier use of the list happen before the last
  // holder destroys it.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CompactList* self = const_cast<CompactList*>(this);
  self->~CompactList();
  ::operator delete(static_cast<void*>(self));
}

const ListRef& CompactList::list() const {
  if (const ListRef* l = list_.load(std::memory_order_acquire)) return *l;
  // Threads that race here each parse the text. Publish keeps the first tree and frees the rest,
  // so every caller gets the same one.
  Value v = ReadFresh();
  // A read that gives no list leaves an empty list in its place.
  return Publish(list_,
                 std::make_unique<ListRef>(v.is_list() ? v.list() : std::make_shared<List>()));
}

const List* CompactList::Tree(std::vector<Value>* fresh) const {
  // Unlike list(), this publishes nothing. A tree read here lives only as long as *fresh, and the
  // list stays text-only for later writers.
  if (const List* l = read()) return l;
  fresh->push_back(ReadFresh());
  return fresh->back().list().get();
}

Value Encoded(Value v) {
  // Non-lists and already-compact values come back unchanged. An empty list is wrapped too, unlike
  // in Compacted.
  if (!v.is_list() || v.compact()) return v;
  return Value(CompactRef(CompactList::MakeEncoded(v.list())));
}

}  // namespace twin
