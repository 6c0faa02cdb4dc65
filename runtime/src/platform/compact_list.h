// A list kept as its JSON text, for Compacted and Encoded values.
//
// A compacted list's text is kept with the phrases that blocks repeat ("type":"text",
// "elements":[ ...) each replaced by one byte from 0x01 to 0x1F: the writer
// escapes every control character, so its text never holds those bytes
// raw, and each stands for its phrase alone. Header and text share one
// allocation; holds are counted atomically, like a shared_ptr's. The tree is
// read from the text at most once, on the first list(), from whichever
// thread asks first, and kept until the last hold goes.
//
// The storage (this header and compact_list.cc) includes nothing of JSON.
// The members that read or write a kept text (written(), ReadFresh,
// TextServes) and Compacted are defined in compact_json.cc beside the JSON
// reader and writer, which include this header. So the includes run one way,
// json -> compact_list -> value; what runs back are calls only: list(),
// traits(), AppendText and Tree reach the reader or writer when the tree or
// the text they need is not made yet (Value::list() of a compacted list
// parses its text).
#ifndef TWIN_PLATFORM_COMPACT_LIST_H_
#define TWIN_PLATFORM_COMPACT_LIST_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "twin/value.h"

namespace twin {

class CompactList {
 public:
  struct Traits {
    // Some text in it begins with "http", or some text or key is not valid
    // UTF-8: a writer that rewrites texts must see its tree.
    bool may_rewrite = false;
    // It holds < > or & (which HTML escaping changes).
    bool html_bytes = false;
    // Its depth in containers, itself included (at most 65535 counted).
    std::uint16_t levels = 1;
  };

  // A list kept only as the writer's text json, its phrases replaced, with
  // one hold (for a CompactRef to adopt); its tree is read on demand.
  static const CompactList* Make(std::string_view json, const Traits& traits);
  // A list kept as its tree; the first writer that needs its text makes it
  // and keeps it for the writers after it.
  static const CompactList* MakeEncoded(ListRef tree);

  CompactList(const CompactList&) = delete;
  CompactList& operator=(const CompactList&) = delete;

  // Appends the writer's text of the list, with < > & as \u003c \u003e
  // \u0026 when html. False, appending nothing, for an encoded tree the
  // writer refuses (a non-finite number).
  bool AppendText(std::string* out, bool html = false) const;
  std::string JSON() const {
    std::string out;
    AppendText(&out);
    return out;
  }
  // For two lists kept only as text: equal texts, equal lists. (An encoded
  // tree may hold integers, which write as the doubles they equal.)
  bool SameText(const CompactList& o) const {
    return !encoded_ && !o.encoded_ && kept() == o.kept();
  }
  // The bytes kept for a text-only list.
  std::size_t kept_size() const { return size_; }
  // Whether this keeps the tree, its text made on demand (MakeEncoded).
  bool encoded() const { return encoded_; }
  // What its text holds; for an encoded list this makes the text.
  Traits traits() const;
  bool may_rewrite() const { return traits().may_rewrite; }
  bool html_bytes() const { return traits().html_bytes; }
  std::size_t levels() const { return traits().levels; }

  // Whether the text serves a writer at depth containers deep: any writer
  // that does not rewrite texts, and a rewriting one when no text could be
  // rewritten and the depth stays short of the reader's limit. For an
  // encoded list this makes the text.
  bool TextServes(bool rewriting, std::size_t depth) const;
  // The tree for a walk that must see it: the one kept, else one read now and
  // held in *fresh (so that the stored list stays text) for the walk's length.
  const List* Tree(std::vector<Value>* fresh) const;

  // The tree, read from the text on the first call.
  const ListRef& list() const;
  // The tree when it was given or some list() has read it, else null.
  const List* read() const {
    const ListRef* l = list_.load(std::memory_order_acquire);
    return l ? l->get() : nullptr;
  }
  // A tree of its own, shared with nothing.
  Value ReadFresh() const;

 private:
  friend class CompactRef;
  friend class ValueTeardown;
  // An encoded list's text, once made.
  struct Written {
    Traits traits;
    bool ok = false;  // false: the writer refuses the tree
    std::string json;
  };
  CompactList(std::uint32_t size, const Traits& traits, bool phrased, bool encoded) noexcept
      : size_(size),
        levels_(traits.levels),
        may_rewrite_(traits.may_rewrite),
        html_bytes_(traits.html_bytes),
        phrased_(phrased),
        encoded_(encoded) {}
  ~CompactList();
  static CompactList* Allocate(std::string_view kept, const Traits& traits, bool phrased,
                               bool encoded);
  std::string_view kept() const { return {reinterpret_cast<const char*>(this + 1), size_}; }
  // An encoded list's text, made by the first caller.
  const Written& written() const;
  void Hold() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Drop() const noexcept;
  // Whether one hold is all there is.
  bool sole() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }
  // Publishes made in slot unless another thread was first; returns what the
  // slot holds then. Both a compacted list's tree and an encoded list's text
  // are made once this way: racing threads each make one and all but the
  // first drop theirs.
  template <class T>
  static const T& Publish(std::atomic<const T*>& slot, std::unique_ptr<T> made) {
    const T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return *made.release();
    }
    return *expected;
  }

  mutable std::atomic<std::uint32_t> refs_{1};
  const std::uint32_t size_;
  const std::uint16_t levels_;
  const bool may_rewrite_;
  const bool html_bytes_;
  const bool phrased_;  // phrases stand as single bytes
  const bool encoded_;
  // The tree of an encoded list, or of a text-only one once read.
  mutable std::atomic<const ListRef*> list_{nullptr};
  // A text-only list's kept bytes follow the object; an encoded list's
  // follows it as an atomic pointer to its Written, null until made.
  std::atomic<const Written*>& writtenSlot() const {
    return *reinterpret_cast<std::atomic<const Written*>*>(const_cast<CompactList*>(this) + 1);
  }
};

}  // namespace twin

#endif  // TWIN_PLATFORM_COMPACT_LIST_H_
