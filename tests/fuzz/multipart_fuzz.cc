// libFuzzer target for the upload endpoint's multipart reader: any body and
// boundary must read without a crash, a leak or undefined behaviour, and a
// part it reads is never longer than the body. Built by tests/fuzz/build.sh.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "slack/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte gives the boundary's length; the rest is boundary and body.
  if (in.empty()) return 0;
  std::size_t n = static_cast<unsigned char>(in.front()) % 16;
  in.remove_prefix(1);
  if (n > in.size()) n = in.size();
  std::string_view boundary = in.substr(0, n);
  std::string_view body = in.substr(n);
  std::optional<std::string> part = slack::FirstMultipartPart(body, boundary);
  if (part && part->size() > body.size()) __builtin_trap();
  std::optional<std::string> qp = slack::DecodeQuotedPrintable(body);
  if (qp && qp->size() > body.size()) __builtin_trap();
  std::string ct = "multipart/form-data; boundary=\"" + std::string(boundary) + "\"";
  (void)slack::uploadPayload(ct, body);
  return 0;
}
