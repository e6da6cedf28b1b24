// SPDX-License-Identifier: MIT
// The driver's side of the link on any answer a line might bring: every exchange ends, a
// request goes out as one well-formed frame, and a reply is taken only when that very frame
// (the request's sequence number, its length and a good CRC) crossed the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "fiskolan/transport/Client.h"
#include "fiskolan/transport/Transport.h"
#include "link/Frame.h"

namespace {

using namespace fiskolan::transport;
using namespace zvlink;

using fuzzsupport::Check;

// Pieces of what the line brings, in turn: raw bytes, a frame built here around bytes of the
// input (with the request's sequence number or a wrong one), or a silent wait. When the pieces
// run out the line is lost, so every exchange ends without waiting out its time-out.
struct Piece {
  enum Kind { Raw, Answer, WrongSeq, Silence } kind;
  std::vector<uint8_t> bytes;
};

class ScriptedLine final : public Transport {
 public:
  explicit ScriptedLine(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
  bool Open(int, std::string*) override {
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  bool Send(std::span<const uint8_t> bytes, int, std::string*) override {
    // The request must be exactly one good frame.
    FrameReader reader;
    reader.Feed(bytes);
    auto frame = reader.Next();
    Check(frame.has_value() && !reader.InFrame() && !reader.Next());
    Check(EncodeFrame(frame->seq, frame->payload).size() == bytes.size());
    seq_ = frame->seq;
    ++sends_;
    return true;
  }
  int Receive(std::span<uint8_t> buffer, int, std::string* error) override {
    if (next_ >= pieces_.size()) {
      *error = "line lost";
      return -1;
    }
    if (pending_.empty()) {
      const Piece& p = pieces_[next_];
      switch (p.kind) {
        case Piece::Raw:
          pending_ = p.bytes;
          break;
        case Piece::Answer:
          pending_ = EncodeFrame(seq_, p.bytes);
          break;
        case Piece::WrongSeq:
          pending_ = EncodeFrame(static_cast<uint8_t>(seq_ + 1), p.bytes);
          break;
        case Piece::Silence:
          break;
      }
      if (p.kind == Piece::Silence || pending_.empty()) {
        ++next_;
        return 0;
      }
    }
    const size_t n = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buffer.begin());
    delivered_.insert(delivered_.end(), pending_.begin(), pending_.begin() + static_cast<long>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    if (pending_.empty()) ++next_;
    return static_cast<int>(n);
  }
  void Flush() override {}
  std::string Describe() const override { return "scripted"; }

  uint8_t seq_ = 0;
  int sends_ = 0;
  std::vector<uint8_t> delivered_;  // every byte handed to the client in this exchange

 private:
  std::vector<Piece> pieces_;
  size_t next_ = 0;
  std::vector<uint8_t> pending_;
  bool open_ = false;
};

}  // namespace

// Input: byte 0 the retransmissions (0 to 3); then pieces, each a kind byte and a length byte
// followed by that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  LinkOptions options;
  options.retries = data[0] % 4;
  options.timeoutMs = 2000;  // never reached: the pieces run out first
  options.byteTimeoutMs = 50;
  std::vector<Piece> pieces;
  for (size_t at = 1; at + 1 < size && pieces.size() < 200;) {
    Piece p{static_cast<Piece::Kind>(data[at] % 4), {}};
    size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    p.bytes.assign(data + at + 2, data + at + 2 + length);
    at += 2 + length;
    pieces.push_back(std::move(p));
  }
  auto line = std::make_unique<ScriptedLine>(std::move(pieces));
  ScriptedLine* seen = line.get();
  LinkClient client(std::move(line), options);
  const uint8_t command[] = {63};
  for (int exchange = 0; exchange < 4; ++exchange) {
    seen->delivered_.clear();
    const int sendsBefore = seen->sends_;
    ExchangeResult r = client.Exchange(command);
    Check(seen->sends_ - sendsBefore <= options.retries + 1);
    if (r.status != ExchangeStatus::Ok) continue;
    Check(!r.reply.empty() && r.reply.size() <= kMaxPayload);
    const std::vector<uint8_t> frame = EncodeFrame(seen->seq_, r.reply);
    Check(std::search(seen->delivered_.begin(), seen->delivered_.end(), frame.begin(),
                      frame.end()) != seen->delivered_.end());
  }
  return 0;
}
