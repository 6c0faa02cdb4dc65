/*
 * Reads WebSocket frames from one socket and builds the pieces the server writes back. readFrame
 * calls readExact for the two-byte head, then any extended length, then any mask key, then the
 * payload. readExact first drains buf_, which starts with the bytes handed over at construction,
 * and only then calls recv. It refills in 16 KiB chunks, or reads a large payload straight into
 * its destination. wsFrameHeader and wsAcceptValue keep no state and serve the writing side and
 * the handshake.
 */
#include "gateway/ws_frame.h"

#include <openssl/sha.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "twin/text.h"

namespace twin {

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::string_view kHandshakeGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

wsFrameReader::wsFrameReader(int fd, std::string buffered) : fd_(fd), buf_(std::move(buffered)) {}

// Buffered bytes are always used before any recv. Example: n = 20000 with 100 bytes left copies
// those 100, then reads the remaining 19900 directly, because 19900 is at least kReadChunk
// (16384).
std::string wsFrameReader::readExact(char* dst, std::size_t n) {
  while (n > 0) {
    if (pos_ < buf_.size()) {
      std::size_t take = std::min(n, buf_.size() - pos_);
      std::memcpy(dst, buf_.data() + pos_, take);
      pos_ += take;
      dst += take;
      n -= take;
      continue;
    }
    // The buffer is emptied before the refill, so a direct read or a failure leaves no stale bytes
    // to be copied again.
    buf_.clear();
    pos_ = 0;
    // A large payload goes straight into its own buffer; small reads go
    // through ours so that small frames do not each cost a system call.
    const bool direct = n >= kReadChunk;
    char* into = dst;
    std::size_t room = n;
    if (!direct) {
      buf_.resize(kReadChunk);
      into = buf_.data();
      room = buf_.size();
    }
    ssize_t got = ::recv(fd_, into, room, 0);
    if (got < 0 && errno == EINTR) {
      // An interrupted recv is retried; on the buffered path the chunk just resized is cleared
      // first so its zero bytes are not taken for data.
      if (!direct) buf_.clear();
      continue;
    }
    if (got <= 0) {
      buf_.clear();
      // Zero means the peer closed the socket, which here also covers a close in the middle of a
      // frame.
      if (got == 0) return std::string(kShortRead);
      return std::strerror(errno);
    }
    if (direct) {
      dst += got;
      n -= static_cast<std::size_t>(got);
    } else {
      // Shrinks the chunk to what recv returned; the next pass of the loop copies from it.
      buf_.resize(static_cast<std::size_t>(got));
    }
  }
  return std::string();
}

std::string wsFrameReader::readFrame(wsFrame* f) {
  unsigned char head[2];
  if (std::string err = readExact(reinterpret_cast<char*>(head), 2); !err.empty()) return err;
  f->opcode = head[0] & 0x0f;
  const bool masked = (head[1] & 0x80) != 0;
  std::uint64_t length = head[1] & 0x7f;
  // A length of 126 means a 2-byte big-endian length follows, and 127 means an 8-byte one; e.g.
  // 126 followed by 0x01 0x00 gives 256.
  if (length == 126 || length == 127) {
    unsigned char ext[8];
    const std::size_t size = length == 126 ? 2 : 8;
    if (std::string err = readExact(reinterpret_cast<char*>(ext), size); !err.empty()) return err;
    length = 0;
    for (std::size_t i = 0; i < size; ++i) length = (length << 8) | ext[i];
  }
  // Compared as unsigned before any allocation: a 64-bit length with its top
  // bit set is refused here like any other oversized frame.
  if (length > kMaxFrame) return std::string(kFrameTooLarge);
  unsigned char key[4] = {0, 0, 0, 0};
  if (masked) {
    if (std::string err = readExact(reinterpret_cast<char*>(key), 4); !err.empty()) return err;
  }
  // The payload is sized before the read so readExact fills it in place; the check above bounds
  // this allocation to kMaxFrame (1 MiB).
  f->payload.assign(static_cast<std::size_t>(length), '\0');
  if (length > 0) {
    if (std::string err = readExact(f->payload.data(), f->payload.size()); !err.empty()) {
      return err;
    }
  }
  if (masked) {
    // Each byte is XORed with key byte i mod 4, so payload byte 5 uses key[1].
    for (std::size_t i = 0; i < f->payload.size(); ++i) {
      f->payload[i] = static_cast<char>(static_cast<unsigned char>(f->payload[i]) ^ key[i % 4]);
    }
  }
  return std::string();
}

// FIN is always set and the mask bit never is. Example: a text frame of length 300 gives 0x81,
// then 126, then 0x01 0x2C.
std::string wsFrameHeader(std::uint8_t opcode, std::uint64_t length) {
  std::string header;
  header.push_back(static_cast<char>(0x80 | (opcode & 0x0f)));
  if (length < 126) {
    header.push_back(static_cast<char>(length));
  } else if (length <= 0xffff) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>((length >> 8) & 0xff));
    header.push_back(static_cast<char>(length & 0xff));
  } else {
    header.push_back(static_cast<char>(127));
    // Eight length bytes, most significant first.
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>((length >> shift) & 0xff));
    }
  }
  return header;
}

// The client key and the fixed GUID are hashed together with SHA-1 into a 20-byte digest, which is
// then Base64-encoded.
std::string wsAcceptValue(std::string_view key) {
  std::string text(key);
  text.append(kHandshakeGUID);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return text::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace twin
