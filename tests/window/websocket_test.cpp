// The fake engine's WebSocket client, by itself: the handshake, the frames a client sends and
// the messages it reads from what a server sends, against the protocol's own examples.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/fake_webview2/websocket.h"

namespace fake_webview2::websocket {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (const int value : values) {
    text.push_back(static_cast<char>(value));
  }
  return text;
}

std::string hex(const std::array<std::uint8_t, 20>& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// A frame as a server sends it: unmasked.
std::string server_frame(int first_byte, const std::string& payload) {
  std::string frame(1, static_cast<char>(first_byte));
  if (payload.size() <= 125) {
    frame.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame += bytes({126, static_cast<int>(payload.size() >> 8), static_cast<int>(payload.size() & 0xFF)});
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF));
    }
  }
  return frame + payload;
}

TEST(WebSocketHandshake, Sha1MatchesTheStandardsVectorsAcrossBlockBoundaries) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(hex(sha1(c.input)), c.digest);
  }
}

TEST(WebSocketHandshake, AcceptsOnlyAServerThatSwitchedProtocolsAndAnsweredTheKey) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  EXPECT_EQ(accept_value(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::string request = handshake_request("127.0.0.1:9222", "/devtools/browser/abc", key);
  EXPECT_EQ(request.rfind("GET /devtools/browser/abc HTTP/1.1\r\nHost: 127.0.0.1:9222\r\n", 0), 0u);
  EXPECT_NE(request.find("\r\nSec-WebSocket-Key: " + key + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");

  struct Case {
    const char* name;
    std::string response;
    bool accepted;
  };
  const Case cases[] = {
      {"as the protocol shows it",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       true},
      {"header names and values in any letter case",
       "HTTP/1.1 101 WebSocket Protocol Handshake\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, Upgrade\r\n"
       "sec-websocket-accept:s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       true},
      {"a refusal", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false},
      {"another key's answer",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: x3JJHMbDL1EzLkh9GBhXDw==\r\n\r\n",
       false},
      {"no upgrade",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = check_handshake_response(c.response, key);
    EXPECT_EQ(problem.empty(), c.accepted) << problem;
  }
}

TEST(WebSocketFrames, AClientMasksEveryFrameAndWritesItsLengthInTheShortestForm) {
  // The protocol's own example: "Hello" masked with 37 fa 21 3d.
  EXPECT_EQ(encode_client_frame(Opcode::text, "Hello", {0x37, 0xfa, 0x21, 0x3d}),
            bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  EXPECT_EQ(encode_client_frame(Opcode::pong, "", {1, 2, 3, 4}), bytes({0x8A, 0x80, 1, 2, 3, 4}));
  EXPECT_EQ(static_cast<unsigned char>(encode_client_frame(Opcode::text, "Hel", {1, 2, 3, 4}, false)[0]), 0x01)
      << "a first fragment has no final bit";

  struct Case {
    std::size_t size;
    std::string header;  // after the first byte, before the mask
  };
  const Case cases[] = {
      {0, bytes({0x80})},
      {125, bytes({0x80 | 125})},
      {126, bytes({0x80 | 126, 0x00, 0x7E})},
      {65535, bytes({0x80 | 126, 0xFF, 0xFF})},
      {65536, bytes({0x80 | 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
  };
  const MaskKey mask{0xA5, 0x5A, 0x0F, 0xF0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string payload(c.size, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<char>('a' + i % 26);
    }
    const std::string frame = encode_client_frame(Opcode::text, payload, mask);
    ASSERT_EQ(frame.size(), 1 + c.header.size() + 4 + c.size);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
    EXPECT_EQ(frame.substr(1, c.header.size()), c.header);
    const std::size_t data = 1 + c.header.size() + 4;
    for (std::size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(static_cast<char>(frame[data + i] ^ mask[i % 4]), payload[i]) << "at " << i;
    }
  }
}

TEST(WebSocketFrames, TheReaderJoinsFragmentsAndHandsOverControlFramesInBetween) {
  const std::string large(70000, 'x');
  const std::string middle(300, 'y');
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::pair<Opcode, std::string>> messages;
  };
  const Case cases[] = {
      {"one text frame", server_frame(0x81, "Hello"), {{Opcode::text, "Hello"}}},
      {"two frames in one read", server_frame(0x81, "one") + server_frame(0x81, "two"),
       {{Opcode::text, "one"}, {Opcode::text, "two"}}},
      {"a text message over continuations", server_frame(0x01, "Hel") + server_frame(0x00, "l") + server_frame(0x80, "o"),
       {{Opcode::text, "Hello"}}},
      {"a ping between fragments", server_frame(0x01, "Hel") + server_frame(0x89, "beat") + server_frame(0x80, "lo"),
       {{Opcode::ping, "beat"}, {Opcode::text, "Hello"}}},
      {"a 16-bit length", server_frame(0x81, middle), {{Opcode::text, middle}}},
      {"a 64-bit length", server_frame(0x81, large), {{Opcode::text, large}}},
      {"a close", server_frame(0x88, bytes({0x03, 0xE8})), {{Opcode::close, bytes({0x03, 0xE8})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t chunk : {c.stream.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(chunk);
      MessageReader reader;
      std::vector<std::pair<Opcode, std::string>> read;
      for (std::size_t at = 0; at < c.stream.size(); at += chunk) {
        reader.feed(std::string_view(c.stream).substr(at, chunk));
        while (const std::optional<MessageReader::Message> message = reader.next()) {
          read.emplace_back(message->opcode, message->payload);
        }
      }
      EXPECT_EQ(reader.error(), "");
      EXPECT_EQ(read, c.messages);
    }
  }
}

TEST(WebSocketFrames, TheReaderStopsAtAStreamThatBreaksTheProtocol) {
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"a masked frame from the server", bytes({0x81, 0x85, 1, 2, 3, 4, 'a', 'b', 'c', 'd', 'e'})},
      {"a continuation of nothing", server_frame(0x80, "lo")},
      {"a new message inside another", server_frame(0x01, "Hel") + server_frame(0x81, "Bye")},
      {"an unknown opcode", server_frame(0x83, "?")},
      {"an extension bit", server_frame(0xC1, "deflated")},
      {"a fragmented ping", server_frame(0x09, "beat")},
      {"a control frame over 125 bytes", server_frame(0x89, std::string(126, 'p'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageReader reader;
    reader.feed(c.stream + server_frame(0x81, "after"));
    std::vector<std::string> read;
    while (const auto message = reader.next()) {
      read.push_back(message->payload);
    }
    EXPECT_NE(reader.error(), "");
    EXPECT_TRUE(read.empty()) << "went on reading after the fault: " << read.front();
  }
}

}  // namespace
}  // namespace fake_webview2::websocket
