// WebSocket framing as the gateway reads it: a buffered reader of one
// socket, the frame reader and the handshake's accept value.
//
// The reader takes each frame as a whole message (FIN and reserved bits are
// not examined), accepts unmasked frames, and refuses a frame whose stated
// length is above kMaxFrame without reading its payload.
//
// Thread safety: a wsFrameReader is used by one thread at a time; another
// thread may shut its socket down to end a blocked read.
#ifndef TWIN_SRC_WS_FRAME_H_
#define TWIN_SRC_WS_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twin {

inline constexpr std::uint64_t kMaxFrame = 1u << 20;

inline constexpr std::uint8_t kOpContinuation = 0x0;
inline constexpr std::uint8_t kOpText = 0x1;
inline constexpr std::uint8_t kOpBinary = 0x2;
inline constexpr std::uint8_t kOpClose = 0x8;
inline constexpr std::uint8_t kOpPing = 0x9;
inline constexpr std::uint8_t kOpPong = 0xA;

// The error texts of readFrame.
inline constexpr std::string_view kFrameTooLarge = "frame too large";
inline constexpr std::string_view kShortRead = "unexpected EOF";

struct wsFrame {
  std::uint8_t opcode = 0;
  std::string payload;  // unmasked
};

class wsFrameReader {
 public:
  // Reads from fd (not owned), after the bytes of buffered.
  wsFrameReader(int fd, std::string buffered);
  wsFrameReader(const wsFrameReader&) = delete;
  wsFrameReader& operator=(const wsFrameReader&) = delete;

  // Reads one frame into *f. Returns "" or the error that ends the
  // connection: kFrameTooLarge, kShortRead (the peer closed, a truncated
  // frame) or the socket's error text.
  [[nodiscard]] std::string readFrame(wsFrame* f);

 private:
  // Fills dst with exactly n bytes; "" or the error.
  std::string readExact(char* dst, std::size_t n);

  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// The header of one final, unmasked frame with the shortest length form.
std::string wsFrameHeader(std::uint8_t opcode, std::uint64_t length);

// Sec-WebSocket-Accept for a key: Base64 of SHA-1 of the key and the
// protocol's GUID (28 characters).
std::string wsAcceptValue(std::string_view key);

}  // namespace twin

#endif  // TWIN_SRC_WS_FRAME_H_
