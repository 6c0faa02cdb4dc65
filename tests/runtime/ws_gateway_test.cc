// The WebSocket gateway mounted on a loopback server and driven by a small
// client of the tests' own over a real TCP socket: the handshake, framing,
// the subscription commands, fan-out of egress events, re-snapshots after a
// reset, heartbeats and the operator's drop. Every wait is bounded.
#include "twin/ws_gateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/ws_frame.h"
#include "http/http_server.h"
#include "server/server_impl.h"
#include "tests/testing/fixture.h"
#include "twin/json.h"

namespace twin {
namespace {

using namespace std::chrono_literals;
using testing::MakeRequest;

// The handshake key every test sends. The exact answer expected for it is kSwitching below, and
// the end of the handshake test checks that wsAcceptValue derives kAccept from it.
constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
// Open and the handshake test compare the whole 101 head byte for byte, so the header order,
// letter case and the closing blank line must all match.
constexpr char kSwitching[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The scenario the spec carries holds a single state_channel record. In the snapshot test, the
// first snapshot reports 0 channels and the one after a reset reports 1.
constexpr char kWorld[] = R"({
  "name": "design_studio",
  "summary": "A tiny studio",
  "clock": "2026-03-01T00:00:00Z",
  "seed": {"state_channel": {"C1": {"id": "C1", "name": "general"}}}
})";

// Builds the server spec around the given gateway config: bearer auth, form and JSON bodies, a
// manifest with one keyed register that the scenario seeds, the scenario pack, and the gateway
// mounted under /ws. The tests reach that mount as /ws, /ws/x and /ws/feed.
TwinSpec GatewaySpec(WSGatewayConfig cfg) {
  TwinSpec spec;
  spec.Auth.Scheme = "bearer";
  spec.BodyAccepted = {"form", "json"};
  auto m = std::make_shared<SeedManifest>();
  m->Registers.push_back({"state_channel",
                          "keyed",
                          {"id"},
                          {{"id", "string", "", false}, {"name", "string", "", false}}});
  spec.Manifest = m;
  ScenarioPack pack;
  pack.Dir = "scenarios";
  pack.Files["scenarios/design_studio.json"] = kWorld;
  spec.ScenarioPacks.push_back(pack);
  spec.Mounts.push_back(WSGatewayMount("/ws", std::move(cfg)));
  return spec;
}

// The channel of an event type is the text before its first point.
std::string ChannelOfType(const std::string& type) {
  // Only the first point counts, so "a.x" gives "a" and "c9999.x" gives "c9999". A type without a
  // point, such as "nochannel", maps to the empty channel, and the snapshot test expects no frame
  // for it.
  std::size_t dot = type.find('.');
  return dot == std::string::npos ? std::string() : type.substr(0, dot);
}

// Channels a, b and m are on and "off" is listed but disabled, so subscribing to it fails like an
// unknown name (code 8). m needs a market ticker (code 14), and Poll must stay positive or
// CheckWSGatewayConfig refuses the config.
WSGatewayConfig BaseConfig() {
  WSGatewayConfig cfg;
  cfg.Channels = {{"a", true}, {"b", true}, {"m", true}, {"off", false}};
  cfg.MarketRequired = {{"m", true}};
  cfg.ChannelFor = ChannelOfType;
  cfg.Poll = 10ms;
  return cfg;
}

// One snapshot event per call, naming the channel, its tickers and how many
// channels the store holds (0 right after a plain reset).
std::vector<EgressEvent> CountingSnapshot(Ctx& c, const std::string& channel,
                                          const std::optional<std::vector<std::string>>& t) {
  // Counts state_channel records in the store at the time of the call. The count is what lets the
  // test see whether a snapshot came before or after the reset.
  MapRef msg = Object({{"channels", Value(static_cast<long>(c.Store->Count("state_channel")))}});
  // Tickers are copied only when the caller passed some. In GetSnapshotForeignTickers the snapshot
  // carries ["T"] even though the subscription's own market_tickers stay empty.
  if (t) {
    auto tickers = std::make_shared<List>();
    for (const std::string& s : *t) tickers->push_back(Value(s));
    (*msg)["tickers"] = Value(tickers);
  }
  EgressEvent e;
  // Naming the type after the channel keeps ChannelOfType mapping the snapshot back to the
  // subscribed channel.
  e.Type = channel + ".snapshot";
  e.Payload = Object({{"msg", Value(msg)}});
  return {e};
}

// Builds one client frame. The first byte is taken whole (FIN plus opcode: 0x81 is a final text
// frame, 0x01 text without FIN, 0x89 ping, 0x88 close). The length then takes one of three forms,
// and the payload is masked unless asked otherwise.
std::string Frame(std::uint8_t first, std::string_view payload, bool masked = true) {
  std::string f(1, static_cast<char>(first));
  const std::uint64_t n = payload.size();
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // Length form: up to 125 fits in the second byte. Up to 65535 uses marker 126 plus two
  // big-endian bytes, so 300 bytes gives 0xFE 0x01 0x2C when masked. Anything larger uses 127 plus
  // eight big-endian bytes.
  if (n < 126) {
    f.push_back(static_cast<char>(mask_bit | static_cast<char>(n)));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(mask_bit | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(mask_bit | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xff));
  }
  // Unmasked frames are still sent in some tests (the empty ping, SidsNotReused) to show the
  // server reads them too.
  if (!masked) return f.append(payload);
  // A fixed key follows the header, and payload byte i is XORed with key[i % 4]. The server must
  // undo this to read the command.
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  f.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]));
  }
  return f;
}

std::string Text(std::string_view payload, bool masked = true) {
  return Frame(0x81, payload, masked);
}

// A blocking client socket; every read gives up after five seconds.
class Client {
 public:
  // receive_buffer > 0 sets the socket's receive buffer before connecting.
  explicit Client(int port, int receive_buffer = 0) {
    // The receive buffer has to be set before connect to take effect. The stuck-client test uses a
    // small one so the server's writes back up quickly.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    // With a five-second receive timeout, recv returns -1 instead of blocking. Fill then fails, so
    // every read helper returns its "none" value rather than hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Disables Nagle's algorithm so small writes, such as the one-byte sends in the FIN-bit test,
    // go out without being held back.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the connect result is kept; Open checks it before sending the handshake.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. On any error
      // the rest of the bytes are dropped silently.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Half-closes the socket so the server sees end of stream right after a truncated frame, while
  // the client can still read the outcome.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }

  // The answer head up to and including the blank line; "" on failure.
  std::string ReadHead() {
    // buf_ can already hold bytes read past an earlier head or frame. Anything after the blank
    // line stays in buf_ for Read, which matters when the first frame arrives in the same segment
    // as the 101 answer.
    for (;;) {
      std::size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buf_.substr(0, end + 4);
        buf_.erase(0, end + 4);
        return head;
      }
      if (!Fill()) return std::string();
    }
  }
  // A whole HTTP answer with a Content-Length body.
  std::string ReadAnswer() {
    std::string head = ReadHead();
    std::size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) return head;
    // The offset 16 is the length of "Content-Length: ". stoul stops at the following CR. The
    // search is case-sensitive, and without the header only the head is returned.
    std::size_t n = std::stoul(head.substr(at + 16));
    // If the body does not arrive before the timeout, the head alone comes back and the caller's
    // comparison fails.
    if (!Need(n)) return head;
    std::string body = buf_.substr(0, n);
    buf_.erase(0, n);
    return head + body;
  }

  // The next frame; none at end of stream or after the timeout.
  std::optional<wsFrame> Read() {
    // Parses a server frame: the low seven bits of the second byte give the length. A value of 126
    // or 127 means a 2- or 8-byte big-endian length follows, so the header is 2, 4 or 10 bytes.
    if (!Need(2)) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(buf_[0]);
    const auto b1 = static_cast<unsigned char>(buf_[1]);
    std::size_t head = 2;
    std::uint64_t n = b1 & 0x7f;
    if (n >= 126) {
      std::size_t ext = n == 126 ? 2 : 8;
      if (!Need(2 + ext)) return std::nullopt;
      n = 0;
      for (std::size_t i = 0; i < ext; ++i) n = (n << 8) | static_cast<unsigned char>(buf_[2 + i]);
      head += ext;
    }
    if (!Need(head + n)) return std::nullopt;
    wsFrame f;
    f.opcode = b0 & 0x0f;
    // The raw header bytes are kept so tests can check the exact encoding the server chose, not
    // only the payload.
    last_header_ = buf_.substr(0, head);
    f.payload = buf_.substr(head, n);
    buf_.erase(0, head + n);
    return f;
  }
  const std::string& last_header() const { return last_header_; }

  // The next text frame's JSON, skipping pings.
  Value ReadJSON() {
    for (;;) {
      std::optional<wsFrame> f = Read();
      if (!f) return Value("<no frame>");
      if (f->opcode == kOpPing) continue;
      if (f->opcode != kOpText) return Value("<opcode " + std::to_string(f->opcode) + ">");
      json::ReadResult r = json::Read(f->payload);
      return r.ok ? r.value : Value("<bad json>");
    }
  }
  // Unlike ReadJSON, this returns the payload of any opcode, pings and pongs included. The FIN-bit
  // test relies on this to read the pong "p".
  std::string ReadText() {
    std::optional<wsFrame> f = Read();
    return f ? f->payload : std::string("<no frame>");
  }

  // True when the server closes the stream (after any pending frames).
  bool Ended() {
    for (;;) {
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET || errno == EPIPE;
    }
  }
  // Ended with nothing more sent first.
  bool EndedSilently() {
    // Any frame already buffered means the server sent something before closing. A single received
    // byte, or a timeout, also counts as not silent.
    if (!buf_.empty()) return false;
    char tmp[1];
    ssize_t n = ::recv(fd_, tmp, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  // One recv of up to 64 KiB. Both peer close (0) and error or timeout (-1) return false, so
  // callers cannot tell them apart.
  bool Fill() {
    char tmp[64 * 1024];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  bool Need(std::size_t n) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
  std::string last_header_;
};

// Requests /ws/feed with Upgrade, Connection, the fixed key and version 13. Extra header lines
// must carry their own CRLF, and the final CRLF closes the head.
std::string Handshake(std::string_view extra = "", std::string_view method = "GET") {
  return std::string(method) +
         " /ws/feed HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: " +
         kKey + "\r\nSec-WebSocket-Version: 13\r\n" + std::string(extra) + "\r\n";
}

class WSGatewayTest : public ::testing::Test {
 protected:
  void Start(WSGatewayConfig cfg) {
    // The config is checked first, so a test with a bad config fails here rather than inside New.
    ASSERT_EQ(CheckWSGatewayConfig(cfg), "");
    std::string error;
    server_ = New(GatewaySpec(std::move(cfg)), &error);
    ASSERT_TRUE(server_) << error;
    // A handler that records one egress event from its JSON body
    // {"type", "owner", "payload"}.
    server_->Handle("POST", "/emit", [](Ctx& c) {
      json::ReadResult r = json::Read(c.RawBody());
      const Value* type = r.value.Find("type");
      const Value* owner = r.value.Find("owner");
      const Value* payload = r.value.Find("payload");
      (void)c.Egress->Emit("ws", type ? type->string_value() : "",
                           owner ? owner->string_value() : "",
                           payload && payload->is_map() ? payload->map() : nullptr);
      c.JSON(200, Value(Object({{"ok", true}})));
    });
    // Port 0 lets the system pick a free loopback port, which port() reads back. The listener's
    // log output is discarded.
    listener_ = http::Listener::Open("127.0.0.1:0", 2, &error);
    ASSERT_TRUE(listener_) << error;
    listener_->SetLog([](std::string_view) {});
    // The listener serves on its own thread and hands each parsed request to the server, so
    // gateway connections live on real sockets while Emit and Control run synchronously on the
    // test thread.
    serve_ = std::thread([this] {
      (void)listener_->Serve([this](HttpRequest&& req, http::Reply reply) {
        server_->Serve(std::move(req), std::move(reply));
      });
    });
  }

  // The listener is shut down and its thread joined before anything is freed, so no request
  // reaches a destroyed server. The server goes last.
  void TearDown() override {
    if (listener_) listener_->Shutdown(0ms);
    if (serve_.joinable()) serve_.join();
    listener_.reset();
    server_.reset();  // ends the gateway's connections and waits for them
  }

  int port() const { return listener_->Port(); }

  // A connection past the handshake and registered (a command was answered).
  std::unique_ptr<Client> Open(std::string_view extra = "") {
    // The list_subscriptions round trip (id 99) proves the connection is past the handshake and
    // inside the gateway loop. Events emitted afterwards can reach it. The reply carries no seq,
    // so it never shifts a test's sequence numbers.
    auto c = std::make_unique<Client>(port());
    EXPECT_TRUE(c->connected());
    c->Send(Handshake(extra));
    EXPECT_EQ(c->ReadHead(), kSwitching);
    c->Send(Text(R"({"id":99,"cmd":"list_subscriptions"})"));
    Value listed = c->ReadJSON();
    // JSON numbers come back as doubles, hence the comparison with 99.0.
    EXPECT_EQ(listed.Find("id") ? *listed.Find("id") : Value(), Value(99.0));
    return c;
  }

  void Emit(std::string_view body) {
    // Emits go through ServeSync on the test thread, not through a socket, so the event is
    // recorded before Emit returns.
    HttpResponse r = server_->ServeSync(
        MakeRequest("POST", "/emit", std::string(body), {{"Content-Type", "application/json"}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Posts a JSON body to an operator path such as the reset or ws-drop endpoint and returns the
  // response for the caller to check.
  HttpResponse Control(const std::string& path, const std::string& body) {
    return server_->ServeSync(
        MakeRequest("POST", path, body, {{"Content-Type", "application/json"}}));
  }

  std::unique_ptr<Server> server_;
  std::unique_ptr<http::Listener> listener_;
  std::thread serve_;
};

// Sends each command and expects exactly these replies, in order.
struct Exchange {
  std::string_view name;
  // Already encoded with Text or Frame, so a step can send binary or unmasked frames as well.
  std::string send;  // a whole frame
  std::vector<std::string> replies;
};

// Reads exactly as many frames as a step lists. Extra frames stay queued and would surface as
// mismatches in later reads.
void Exchanges(Client& c, const std::vector<Exchange>& steps) {
  for (const Exchange& e : steps) {
    c.Send(e.send);
    for (const std::string& want : e.replies) EXPECT_EQ(c.ReadText(), want) << e.name;
  }
}

// Each case changes one field of the base config and expects CheckWSGatewayConfig's exact message.
// The base config itself must pass with "".
TEST(WSGatewayConfigTest, RefusesConfigurationsThatCannotRun) {
  struct Case {
    std::string_view name;
    std::function<void(WSGatewayConfig&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"Valid", [](WSGatewayConfig&) {}, ""},
      {"NoChannelFor", [](WSGatewayConfig& c) { c.ChannelFor = nullptr; },
       "ws gateway: ChannelFor is required"},
      {"ZeroPoll", [](WSGatewayConfig& c) { c.Poll = 0ms; }, "ws gateway: Poll must be positive"},
      {"HeartbeatWithoutPeriod", [](WSGatewayConfig& c) { c.HeartbeatBody = "hb"; },
       "ws gateway: HeartbeatEvery must be positive with a heartbeat body"},
  };
  for (const Case& c : cases) {
    WSGatewayConfig cfg = BaseConfig();
    c.change(cfg);
    EXPECT_EQ(CheckWSGatewayConfig(cfg), c.want) << c.name;
  }
}

TEST_F(WSGatewayTest, HandshakeAcceptsOnlyTheUpgradeAndKeyItChecks) {
  Start(BaseConfig());
  struct Case {
    std::string_view name;
    std::string request;
    bool accepted;
  };
  const std::string key = std::string("Sec-WebSocket-Key: ") + kKey + "\r\n";
  // Accepted: the Upgrade token in any letter case, and a POST carrying only Upgrade and a key,
  // with no Connection or version header. Refused: an Upgrade list, a missing or empty key, and no
  // Upgrade header at all.
  const Case cases[] = {
      {"AnyLetterCase", "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\n" + key + "\r\n",
       true},
      {"KelvinSign",
       "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websoc\xe2\x84\xaa"
       "et\r\n" +
           key + "\r\n",
       true},
      {"PostWithoutConnection",
       "POST /ws/x HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n" + key +
           "Content-Length: 0\r\n\r\n",
       true},
      {"UpgradeList", "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket, h2c\r\n" + key + "\r\n",
       false},
      {"NoKey", "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n\r\n", false},
      {"EmptyKey",
       "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nSec-WebSocket-Key:\r\n\r\n", false},
      {"NoUpgrade", "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n" + key + "\r\n", false},
  };
  for (const Case& c : cases) {
    // A fresh socket per case keeps a refused handshake from affecting the next one.
    Client client(port());
    client.Send(c.request);
    if (c.accepted) {
      EXPECT_EQ(client.ReadHead(), kSwitching) << c.name;
      continue;
    }
    // A refusal is an ordinary 400 whose Content-Length body is read whole, so its headers and
    // text body can be checked.
    std::string answer = client.ReadAnswer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.name << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_TRUE(answer.ends_with("\r\n\r\nwebsocket upgrade required\n")) << c.name << answer;
  }
  // Confirms that the accept value in kSwitching is the one derived from kKey.
  EXPECT_EQ(wsAcceptValue(kKey), kAccept);
}

// A writer without a connection to hand over.
class NoConnectionWriter final : public ResponseWriter {
 public:
  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  void Write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    body_.append(bytes);
  }
  int status_ = 0;
  Headers headers_;
  std::string body_;
};

TEST_F(WSGatewayTest, AWriterThatCannotHandOverGets500) {
  Start(BaseConfig());
  HttpRequest req =
      MakeRequest("GET", "/ws/x", "", {{"Upgrade", "websocket"}, {"Sec-WebSocket-Key", kKey}});
  NoConnectionWriter w;
  // Calls the first mount's handler directly with this writer, bypassing ServeSync. GatewaySpec
  // adds only the gateway mount.
  ImplOf(*server_).mounts.at(0).handler(req, w);
  EXPECT_EQ(w.status_, 500);
  EXPECT_EQ(w.body_, "hijack unsupported\n");
  EXPECT_EQ(w.headers_.Get("X-Content-Type-Options"), "nosniff");
  // The buffered writer of the request road hands the connection over.
  HttpResponse r = server_->ServeSync(req);
  EXPECT_TRUE(r.take_over);
}

TEST_F(WSGatewayTest, BytesBehindTheHandshakeAreReadAsFrames) {
  Start(BaseConfig());
  const std::string cmd = Text(R"({"id":1,"cmd":"list_subscriptions"})");
  {
    Client c(port());
    // The command shares a single write with the handshake, so its bytes arrive together with the
    // head and must be kept for the frame loop. The reply's keys come out sorted: id, msg, type.
    c.Send(Handshake() + cmd);
    EXPECT_EQ(c.ReadHead(), kSwitching);
    EXPECT_EQ(c.ReadText(), R"({"id":1,"msg":[],"type":"ok"})");
  }
  {
    // A POST handshake's body reaches the loop as frames too.
    Client c(port());
    // The Content-Length body of a POST handshake is not swallowed as an HTTP body; it is parsed
    // as the connection's first frame.
    c.Send(Handshake("Content-Length: " + std::to_string(cmd.size()) + "\r\n", "POST") + cmd);
    EXPECT_EQ(c.ReadHead(), kSwitching);
    EXPECT_EQ(c.ReadText(), R"({"id":1,"msg":[],"type":"ok"})");
  }
}

TEST_F(WSGatewayTest, PingsArePongedAndACloseIsEchoed) {
  Start(BaseConfig());
  std::unique_ptr<Client> c = Open();
  // A masked ping with FIN. The pong echoes its payload, and its header is checked exactly.
  c->Send(Frame(0x89, "x"));
  std::optional<wsFrame> f = c->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(c->last_header(), "\x8a\x01");
  EXPECT_EQ(f->payload, "x");
  c->Send(Frame(0x89, "", false));  // unmasked, empty
  f = c->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(c->last_header(), std::string("\x8a\x00", 2));
  // No reply is expected, so the next Read must be the pong for the first ping in the loop.
  c->Send(Frame(0x8a, "ignored"));  // a pong is ignored
  // Every length form of the writer, through the pong echo.
  for (std::size_t n : {125u, 126u, 65535u, 65536u}) {
    c->Send(Frame(0x89, std::string(n, 'p')));
    f = c->Read();
    ASSERT_TRUE(f) << n;
    EXPECT_EQ(f->opcode, kOpPong);
    EXPECT_EQ(f->payload.size(), n);
    EXPECT_EQ(c->last_header(), wsFrameHeader(kOpPong, n));
    EXPECT_EQ(c->last_header().size(), n < 126 ? 2u : n <= 65535 ? 4u : 10u);
  }
  // A close payload of a 2-byte code plus "bye", 5 bytes in all, must come back unchanged before
  // the server ends the stream.
  const std::string close_payload = std::string("\x03\xe8", 2) + "bye";
  c->Send(Frame(0x88, close_payload));
  f = c->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(c->last_header(), "\x88\x05");
  EXPECT_EQ(f->payload, close_payload);
  EXPECT_TRUE(c->Ended());
}

TEST_F(WSGatewayTest, BadFramesEndTheConnectionWithoutACloseFrame) {
  Start(BaseConfig());
  struct Case {
    std::string_view name;
    std::string bytes;
    bool close_write;  // the client stops sending after the bytes
  };
  // The truncated cases half-close so the server meets end of stream mid-frame. The oversize cases
  // leave the write side open and send no payload, so the server must refuse from the header
  // alone: the first declares one byte over 1 MiB, the second sets the top bit of the 64-bit
  // length.
  const Case cases[] = {
      {"TruncatedHeader", "\x81", true},
      {"TruncatedExtendedLength", "\x81\xfe\x01", true},
      {"TruncatedMaskKey", "\x81\x85\x01\x02", true},
      {"TruncatedPayload",
       "\x81\x05"
       "ab",
       true},
      {"OneMebibytePlusOne", std::string("\x81\xff\x00\x00\x00\x00\x00\x10\x00\x01", 10), false},
      {"TopBitLength", std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x05", 10), false},
      {"ReservedOpcode", Frame(0x83, "{}"), false},
      {"ControlOpcodeEleven", Frame(0x8b, ""), false},
      {"StrayContinuation", Frame(0x80, "{}"), false},
  };
  for (const Case& c : cases) {
    // Each case gets its own registered connection, so one failure cannot hide another.
    std::unique_ptr<Client> client = Open();
    client->Send(c.bytes);
    if (c.close_write) client->CloseWrite();
    EXPECT_TRUE(client->EndedSilently()) << c.name;
  }
}

TEST_F(WSGatewayTest, FramesAreTakenWholeWhateverTheirFinBit) {
  Start(BaseConfig());
  std::unique_ptr<Client> c = Open();
  // Exactly 1 MiB is read (and is no command).
  c->Send(Text(std::string(kMaxFrame, 'x')));
  EXPECT_EQ(c->ReadText(),
            R"({"id":0,"msg":{"code":1,"msg":"Unable to process message"},"type":"error"})");
  // Frames split across writes, and several in one write, are read alike.
  const std::string list = Text(R"({"id":6,"cmd":"list_subscriptions"})");
  // One byte per send, so the frame reaches the server split across many reads.
  for (char b : list) c->Send(std::string_view(&b, 1));
  EXPECT_EQ(c->ReadText(), R"({"id":6,"msg":[],"type":"ok"})");
  // Three frames in one write must yield three replies in order; ReadText returns the pong's
  // payload "p" in the middle.
  c->Send(list + Frame(0x89, "p") + list);
  EXPECT_EQ(c->ReadText(), R"({"id":6,"msg":[],"type":"ok"})");
  EXPECT_EQ(c->ReadText(), "p");
  EXPECT_EQ(c->ReadText(), R"({"id":6,"msg":[],"type":"ok"})");
  // A text frame without FIN is a whole command; the continuation ends it all.
  c->Send(Frame(0x01, R"({"id":5,"cmd":"list_subscriptions"})"));
  EXPECT_EQ(c->ReadText(), R"({"id":5,"msg":[],"type":"ok"})");
  // A continuation with no message open ends the connection silently, like StrayContinuation in
  // the bad-frame test.
  c->Send(Frame(0x80, "more"));
  EXPECT_TRUE(c->EndedSilently());
}

TEST_F(WSGatewayTest, CommandsAnswerEveryErrorOfTheTable) {
  WSGatewayConfig cfg = BaseConfig();
  // Refuses any ticker starting with 'Z'.
  cfg.KnownMarket = [](Ctx&, const std::string& t) { return t.empty() || t[0] != 'Z'; };
  Start(cfg);
  std::unique_ptr<Client> c = Open();
  // The reply for anything that cannot be taken as a command object. Since no id can be read, id
  // is 0.
  const std::string e1 =
      R"({"id":0,"msg":{"code":1,"msg":"Unable to process message"},"type":"error"})";
  // The steps share one connection, and their order matters: sid 1 is made in PerChannel and
  // removed in Unsubscribe, and the later steps depend on that.
  Exchanges(
      *c,
      {
          {"NotJSON", Text("subscribe please"), {e1}},
          {"Array", Text("[1]"), {e1}},
          {"TrailingData", Text(R"({"cmd":"list_subscriptions"} x)"), {e1}},
          {"TextId", Text(R"({"id":"7","cmd":"list_subscriptions"})"), {e1}},
          {"FractionId", Text(R"({"id":7.0,"cmd":"list_subscriptions"})"), {e1}},
          {"WrongTypeFailsTheWholeCommand",
           Text(R"({"id":2,"cmd":"subscribe","params":{"channels":["a"],"sids":"1"}})"),
           {e1}},
          {"ParamsList", Text(R"({"id":2,"cmd":"subscribe","params":[]})"), {e1}},
          {"Null",
           Text("null"),
           {R"({"id":0,"msg":{"code":5,"msg":"Unknown command"},"type":"error"})"}},
          {"CommandCase",
           Text(R"({"id":3,"cmd":"Subscribe"})"),
           {R"({"id":3,"msg":{"code":5,"msg":"Unknown command"},"type":"error"})"}},
          {"NoChannels",
           Text(R"({"id":4,"cmd":"subscribe","params":{"channels":[]}})"),
           {R"({"id":4,"msg":{"code":3,"msg":"Channels required"},"type":"error"})"}},
          {"NoSids",
           Text(R"({"id":5,"cmd":"unsubscribe"})"),
           {R"({"id":5,"msg":{"code":4,"msg":"Subscription IDs required"},"type":"error"})"}},
          {"PerChannel",
           Text(R"({"ID":6,"Cmd":"subscribe","params":{"channels":["a","nope","off","m",null]}})"),
           {R"({"id":6,"msg":{"channel":"a","sid":1},"type":"subscribed"})",
            R"({"id":6,"msg":{"code":8,"msg":"Unknown channel name"},"type":"error"})",
            R"({"id":6,"msg":{"code":8,"msg":"Unknown channel name"},"type":"error"})",
            R"({"id":6,"msg":{"code":14,"msg":"Market Ticker required"},"type":"error"})",
            R"({"id":6,"msg":{"code":8,"msg":"Unknown channel name"},"type":"error"})"}},
          {"Already",
           Text(R"({"id":7,"cmd":"subscribe","params":{"channels":["a"],"market_ticker":"X"}})"),
           {R"({"id":7,"msg":{"code":6,"msg":"Already subscribed"},"type":"error"})"}},
          {"FirstRefusedInByteOrder",
           Text(
               R"({"id":8,"cmd":"subscribe","params":{"channels":["m"],"market_tickers":["Zz","B","Za"]}})"),
           {R"({"id":8,"msg":{"code":16,"market_ticker":"Za","msg":"Market not found"},"type":"error"})"}},
          {"HtmlEscaped",
           Text(R"({"id":9,"cmd":"subscribe","params":{"channels":["m"],"market_ticker":"Z<&>"}})"),
           {R"({"id":9,"msg":{"code":16,"market_ticker":"Z\u003c\u0026\u003e","msg":"Market not found"},"type":"error"})"}},
          {"InvalidUTF8",
           Text("{\"id\":10,\"cmd\":\"subscribe\",\"params\":{\"channels\":[\"a\xff\"]}}"),
           {R"({"id":10,"msg":{"code":8,"msg":"Unknown channel name"},"type":"error"})"}},
          {"Unsubscribe",
           Text(R"({"id":11,"cmd":"unsubscribe","params":{"sids":[1,99]}})"),
           {R"({"id":11,"seq":1,"sid":1,"type":"unsubscribed"})",
            R"({"id":11,"msg":{"code":7,"msg":"Unknown subscription ID"},"type":"error"})"}},
          {"TwoSids",
           Text(R"({"id":12,"cmd":"update_subscription","params":{"sids":[1,2]}})"),
           {R"({"id":12,"msg":{"code":12,"msg":"Exactly one subscription ID is required"},"type":"error"})"}},
          {"NoSid",
           Text(R"({"id":12,"cmd":"update_subscription"})"),
           {R"({"id":12,"msg":{"code":12,"msg":"Exactly one subscription ID is required"},"type":"error"})"}},
          {"SidBeforeAction",
           Text(R"({"id":13,"cmd":"update_subscription","params":{"sids":[1],"action":"bogus"}})"),
           {R"({"id":13,"msg":{"code":7,"msg":"Unknown subscription ID"},"type":"error"})"}},
          {"SidsNotReused",
           Text(R"({"id":14,"cmd":"subscribe","params":{"channels":["b"]}})", false),
           {R"({"id":14,"msg":{"channel":"b","sid":2},"type":"subscribed"})"}},
          {"Unsupported",
           Frame(0x82,
                 R"({"id":15,"cmd":"update_subscription","params":{"sids":[2],"action":"bogus"}})"),
           {R"({"id":15,"msg":{"code":13,"msg":"Unsupported action"},"type":"error"})"}},
          {"AddWithout",
           Text(
               R"({"id":16,"cmd":"update_subscription","params":{"sids":[2],"action":"add_markets"}})"),
           {R"({"id":16,"msg":{"code":14,"msg":"Market Ticker required"},"type":"error"})"}},
          {"AddRefused",
           Text(
               R"({"id":17,"cmd":"update_subscription","params":{"sids":[2],"action":"add_markets","market_tickers":["Z"]}})"),
           {R"({"id":17,"msg":{"code":16,"market_ticker":"Z","msg":"Market not found"},"type":"error"})"}},
          {"AddNarrows",
           Text(
               R"({"id":18,"cmd":"update_subscription","params":{"sids":[2],"action":"add_markets","market_ticker":"B","market_tickers":["A"]}})"),
           {R"({"id":18,"msg":{"market_tickers":["A","B"]},"seq":1,"sid":2,"type":"ok"})"}},
          {"Delete",
           Text(
               R"({"id":19,"cmd":"update_subscription","params":{"sids":[2],"action":"delete_markets","market_tickers":["A","Q"]}})"),
           {R"({"id":19,"msg":{"market_tickers":["B"]},"seq":2,"sid":2,"type":"ok"})"}},
          {"List",
           Text(R"({"id":20,"cmd":"list_subscriptions"})"),
           {R"({"id":20,"msg":[{"channel":"b","sid":2}],"type":"ok"})"}},
      });
}

// Sequence numbers are per sid. The subscribe reply takes none, while the snapshot, each delivered
// event, ok replies to updates and the unsubscribe reply each take the next one.
TEST_F(WSGatewayTest, SubscriptionsGetSnapshotsLiveEventsAndReSnapshots) {
  WSGatewayConfig cfg = BaseConfig();
  cfg.SnapshotFor = CountingSnapshot;
  Start(cfg);
  // Emitted before the connection existed, so it must never show up in any later read.
  Emit(R"({"type":"a.old","payload":{"msg":{"n":0}}})");  // before the connection: never sent
  std::unique_ptr<Client> c = Open();
  Exchanges(*c, {{"Subscribe",
                  Text(R"({"id":1,"cmd":"subscribe","params":{"channels":["a"]}})"),
                  {R"({"id":1,"msg":{"channel":"a","sid":1},"type":"subscribed"})",
                   R"({"msg":{"channels":0},"seq":1,"sid":1,"type":"a.snapshot"})"}}});
  Emit(R"({"type":"b.x","payload":{"msg":{"n":1}}})");
  // Per the expectations, a.none (no payload) and b.x (unsubscribed channel) yield no frame.
  // a.bare's list msg and a.empty's empty payload arrive with no msg field. The owner "someone"
  // does not stop delivery.
  Emit(R"({"type":"a.none"})");
  Emit(R"({"type":"a.x","owner":"someone","payload":{"msg":{"n":2}}})");
  Emit(R"({"type":"a.bare","payload":{"msg":[1]}})");
  Emit(R"({"type":"a.empty","payload":{}})");
  Emit(R"({"type":"nochannel","payload":{"msg":{}}})");
  EXPECT_EQ(c->ReadText(), R"({"msg":{"n":2},"seq":2,"sid":1,"type":"a.x"})");
  EXPECT_EQ(c->ReadText(), R"({"seq":3,"sid":1,"type":"a.bare"})");
  EXPECT_EQ(c->ReadText(), R"({"seq":4,"sid":1,"type":"a.empty"})");

  // A reset reseeds the world: the snapshot comes again, numbered on.
  HttpResponse reset = Control("/_quelvo/reset", "");
  ASSERT_EQ(reset.status, 204) << reset.body;
  EXPECT_EQ(c->ReadText(), R"({"msg":{"channels":1},"seq":5,"sid":1,"type":"a.snapshot"})");
  Emit(R"({"type":"a.after","payload":{"msg":{"n":3}}})");
  EXPECT_EQ(c->ReadText(), R"({"msg":{"n":3},"seq":6,"sid":1,"type":"a.after"})");

  Exchanges(
      *c,
      {
          {"GetSnapshot",
           Text(
               R"({"id":2,"cmd":"update_subscription","params":{"sids":[1],"action":"get_snapshot"}})"),
           {R"({"id":2,"msg":{"market_tickers":[]},"seq":7,"sid":1,"type":"ok"})",
            R"({"msg":{"channels":1},"seq":8,"sid":1,"type":"a.snapshot"})"}},
          {"GetSnapshotForeignTickers",
           Text(
               R"({"id":3,"cmd":"update_subscription","params":{"sids":[1],"action":"get_snapshot","market_tickers":["T"]}})"),
           {R"({"id":3,"msg":{"market_tickers":[]},"seq":9,"sid":1,"type":"ok"})",
            R"({"msg":{"channels":1,"tickers":["T"]},"seq":10,"sid":1,"type":"a.snapshot"})"}},
          {"Unsubscribe",
           Text(R"({"id":4,"cmd":"unsubscribe","params":{"sids":[1]}})"),
           {R"({"id":4,"seq":11,"sid":1,"type":"unsubscribed"})"}},
      });
  // Sent after the unsubscribe. The list reply being the very next frame shows no a.gone frame was
  // queued ahead of it.
  Emit(R"({"type":"a.gone","payload":{"msg":{}}})");
  c->Send(Text(R"({"id":5,"cmd":"list_subscriptions"})"));
  EXPECT_EQ(c->ReadText(), R"({"id":5,"msg":[],"type":"ok"})");

  // Each snapshot step left a control event.
  int steps = 0;
  for (const Event& e : ImplOf(*server_).activity.Events()) {
    // Wraps each activity event's data to look up its op field. Only ws-snapshot entries are
    // counted.
    if (e.Data && Value(e.Data).Find("op") && *Value(e.Data).Find("op") == Value("ws-snapshot")) {
      ++steps;
    }
  }
  EXPECT_EQ(steps, 3);  // since the reset: the re-snapshot and two updates
}

TEST_F(WSGatewayTest, TickersUnnumberedChannelsAndCallerFields) {
  WSGatewayConfig cfg = BaseConfig();
  cfg.Channels["u"] = true;
  cfg.UnnumberedChannels = {{"u", true}};
  cfg.TickerKeys = {"t", "m"};
  cfg.CallerFields = {"secret"};
  // The expectations show that the connection opened without an actor header acts as "member":
  // m.hidden reaches the other connection but not that one.
  cfg.DropEvent = [](const EgressEvent& e, const std::string& actor) {
    return e.Type == "m.hidden" && actor == "member";
  };
  Start(cfg);
  // Opened first with the actor header, so this connection holds sid 1 on channel m with ticker A.
  std::unique_ptr<Client> other = Open("X-Quelvo-Actor: other\r\n");
  Exchanges(*other,
            {{"Other",
              Text(R"({"id":1,"cmd":"subscribe","params":{"channels":["m"],"market_ticker":"A"}})"),
              {R"({"id":1,"msg":{"channel":"m","sid":1},"type":"subscribed"})"}}});
  std::unique_ptr<Client> c = Open();
  Exchanges(
      *c,
      {{"Market",
        Text(
            R"({"id":1,"cmd":"subscribe","params":{"channels":["m","u"],"market_tickers":["A"]}})"),
        {R"({"id":1,"msg":{"channel":"m","sid":1},"type":"subscribed"})",
         R"({"id":1,"msg":{"channel":"u","sid":2},"type":"subscribed"})"}}});
  // TickerKeys are tried as t, then m. {t:"B"} and {t:5, m:"B"} reach neither subscriber of A.
  // {t:"", m:"B"} reaches both.
  Emit(R"({"type":"m.x","payload":{"msg":{"t":"B"}}})");
  Emit(R"({"type":"m.x","payload":{"msg":{"t":5,"m":"B"}}})");
  Emit(R"({"type":"m.hidden","payload":{"msg":{"t":"A"}}})");
  Emit(R"({"type":"m.x","payload":{"msg":{"t":"A"}}})");
  Emit(R"({"type":"m.x","payload":{"msg":{"t":"","m":"B"}}})");
  // CallerFields are removed unless the event's owner is the receiving connection's actor. The
  // other actor's event reaches c without "secret", and the member's event keeps it there.
  Emit(R"({"type":"m.x","owner":"other","payload":{"msg":{"t":"A","secret":1,"x":2}}})");
  Emit(R"({"type":"m.x","owner":"member","payload":{"msg":{"t":"A","secret":1}}})");
  Emit(R"({"type":"u.x","payload":{"msg":{"k":1}}})");
  EXPECT_EQ(c->ReadText(), R"({"msg":{"t":"A"},"seq":1,"sid":1,"type":"m.x"})");
  EXPECT_EQ(c->ReadText(), R"({"msg":{"m":"B","t":""},"seq":2,"sid":1,"type":"m.x"})");
  EXPECT_EQ(c->ReadText(), R"({"msg":{"t":"A","x":2},"seq":3,"sid":1,"type":"m.x"})");
  EXPECT_EQ(c->ReadText(), R"({"msg":{"secret":1,"t":"A"},"seq":4,"sid":1,"type":"m.x"})");
  // Events on the unnumbered channel u arrive without seq. The CountsUnnumbered step below still
  // gets seq 2, so the event used up seq 1.
  EXPECT_EQ(c->ReadText(), R"({"msg":{"k":1},"sid":2,"type":"u.x"})");
  // The other actor sees its own event whole and the member's stripped; the
  // hidden event is withheld from the member only.
  EXPECT_EQ(other->ReadText(), R"({"msg":{"t":"A"},"seq":1,"sid":1,"type":"m.hidden"})");
  EXPECT_EQ(other->ReadText(), R"({"msg":{"t":"A"},"seq":2,"sid":1,"type":"m.x"})");
  EXPECT_EQ(other->ReadText(), R"({"msg":{"m":"B","t":""},"seq":3,"sid":1,"type":"m.x"})");
  EXPECT_EQ(other->ReadText(),
            R"({"msg":{"secret":1,"t":"A","x":2},"seq":4,"sid":1,"type":"m.x"})");
  EXPECT_EQ(other->ReadText(), R"({"msg":{"t":"A"},"seq":5,"sid":1,"type":"m.x"})");
  Exchanges(
      *c,
      {{"CountsUnnumbered",
        Text(
            R"({"id":2,"cmd":"update_subscription","params":{"sids":[2],"action":"delete_markets","market_ticker":"A"}})"),
        {R"({"id":2,"msg":{"market_tickers":[]},"seq":2,"sid":2,"type":"ok"})"}}});
}

TEST_F(WSGatewayTest, HeartbeatPingsCarryTheBody) {
  WSGatewayConfig cfg = BaseConfig();
  cfg.HeartbeatBody = "hb";
  cfg.HeartbeatEvery = 20ms;
  Start(cfg);
  // Two reads in a row must both be heartbeat pings; Read does not skip them the way ReadJSON
  // does.
  std::unique_ptr<Client> c = Open();
  for (int i = 0; i < 2; ++i) {
    std::optional<wsFrame> f = c->Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(c->last_header(), "\x89\x02");
    EXPECT_EQ(f->payload, "hb");
  }
}

// Checks for 200 and returns the body, which lists the dropped connection ids.
std::string DroppedOf(const HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  return r.body;
}

TEST_F(WSGatewayTest, DropClosesTheSelectedConnections) {
  Start(BaseConfig());
  // Connections get ids in open order, so one, two and three are 1, 2 and 3.
  std::unique_ptr<Client> one = Open();
  std::unique_ptr<Client> two = Open();
  std::unique_ptr<Client> three = Open();
  Exchanges(*three,
            {{"Ticker",
              Text(R"({"id":1,"cmd":"subscribe","params":{"channels":["m"],"market_ticker":"A"}})"),
              {R"({"id":1,"msg":{"channel":"m","sid":1},"type":"subscribed"})"}}});
  Exchanges(*two, {{"NoTicker",
                    Text(R"({"id":1,"cmd":"subscribe","params":{"channels":["a"]}})"),
                    {R"({"id":1,"msg":{"channel":"a","sid":1},"type":"subscribed"})"}}});

  // Only three subscribed with ticker A. A non-graceful drop closes the stream without a close
  // frame.
  EXPECT_EQ(DroppedOf(Control("/_quelvo/ws-drop", R"({"tickers":["A"]})")), "{\"dropped\":[3]}\n");
  EXPECT_TRUE(three->EndedSilently());
  // Unknown id 7 is ignored and the duplicate 1 is listed once. A graceful drop sends
  // kDropCloseFrame before closing.
  EXPECT_EQ(DroppedOf(Control("/_quelvo/ws-drop", R"({"connections":[1,7,1],"graceful":true})")),
            "{\"dropped\":[1]}\n");
  std::optional<wsFrame> f = one->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(one->last_header() + f->payload, kDropCloseFrame);
  EXPECT_TRUE(one->Ended());

  // Ids are never reused, not even after a reset.
  ASSERT_EQ(Control("/_quelvo/reset", "").status, 204);
  std::unique_ptr<Client> four = Open();
  // The connection opened after the reset gets id 4, not 3. The remaining ids come back in
  // ascending order, and a second "all" drop finds none.
  EXPECT_EQ(DroppedOf(Control("/_quelvo/ws-drop", R"({"all":true})")), "{\"dropped\":[2,4]}\n");
  EXPECT_TRUE(two->EndedSilently());
  EXPECT_TRUE(four->EndedSilently());
  EXPECT_EQ(DroppedOf(Control("/_quelvo/ws-drop", R"({"all":true})")), "{\"dropped\":[]}\n");
}

TEST_F(WSGatewayTest, AClientThatStopsReadingSlowsNobodyElse) {
  Start(BaseConfig());
  // Opened by hand with a 4 KiB receive buffer. After its subscribe reply it never reads again.
  auto stuck = std::make_unique<Client>(port(), 4096);
  stuck->Send(Handshake());
  ASSERT_EQ(stuck->ReadHead(), kSwitching);
  stuck->Send(Text(R"({"id":1,"cmd":"subscribe","params":{"channels":["a"]}})"));
  ASSERT_EQ(stuck->ReadText(), R"({"id":1,"msg":{"channel":"a","sid":1},"type":"subscribed"})");
  std::unique_ptr<Client> live = Open();
  Exchanges(*live, {{"Subscribe",
                     Text(R"({"id":1,"cmd":"subscribe","params":{"channels":["a"]}})"),
                     {R"({"id":1,"msg":{"channel":"a","sid":1},"type":"subscribed"})"}}});

  // Far more than the socket buffers hold: the stuck connection's writer blocks.
  const std::string big(32 * 1024, 'x');
  // 400 events of about 32 KiB each, over 12 MiB in all, far beyond what the stuck socket can
  // absorb.
  constexpr int kEvents = 400;
  for (int i = 1; i <= kEvents; ++i) {
    Emit(R"({"type":"a.x","payload":{"msg":{"i":)" + std::to_string(i) + R"(,"pad":")" + big +
         R"("}}})");
  }
  // The live client must still get every event, in order, with seq 1 to 400.
  for (int i = 1; i <= kEvents; ++i) {
    Value v = live->ReadJSON();
    ASSERT_TRUE(v.Find("seq")) << i;
    ASSERT_EQ(*v.Find("seq"), Value(static_cast<double>(i)));
  }
  // The state lock is free: requests and a drop of the stuck client go through.
  EXPECT_EQ(DroppedOf(Control("/_quelvo/ws-drop", R"({"connections":[1]})")),
            "{\"dropped\":[1]}\n");
  live->Send(Text(R"({"id":2,"cmd":"list_subscriptions"})"));
  EXPECT_EQ(live->ReadText(), R"({"id":2,"msg":[{"channel":"a","sid":1}],"type":"ok"})");
}

TEST_F(WSGatewayTest, TenThousandSubscriptionsOnOneConnection) {
  WSGatewayConfig cfg = BaseConfig();
  constexpr int kSubs = 10000;
  std::string channels;
  for (int i = 0; i < kSubs; ++i) {
    // Registers channels c0 to c9999, all enabled.
    cfg.Channels[std::string("c") += std::to_string(i)] = true;
    // A comma goes before every name but the first.
    channels += i ? ",\"c" : "\"c";
    channels += std::to_string(i) + "\"";
  }
  Start(cfg);
  std::unique_ptr<Client> c = Open();
  c->Send(Text(R"({"id":1,"cmd":"subscribe","params":{"channels":[)" + channels + "]}}"));
  std::string last;
  // One command yields 10000 subscribed replies in order, so the last must be c9999 with sid
  // 10000.
  for (int i = 0; i < kSubs; ++i) last = c->ReadText();
  EXPECT_EQ(last, R"({"id":1,"msg":{"channel":"c9999","sid":10000},"type":"subscribed"})");
  Emit(R"({"type":"c9999.x","payload":{"msg":{}}})");
  EXPECT_EQ(c->ReadText(), R"({"msg":{},"seq":1,"sid":10000,"type":"c9999.x"})");
  c->Send(Text(R"({"id":2,"cmd":"list_subscriptions"})"));
  Value listed = c->ReadJSON();
  ASSERT_TRUE(listed.Find("msg") && listed.Find("msg")->is_list());
  EXPECT_EQ(listed.Find("msg")->list()->size(), static_cast<std::size_t>(kSubs));
}

}  // namespace
}  // namespace twin
