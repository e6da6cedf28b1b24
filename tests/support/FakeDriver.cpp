// SPDX-License-Identifier: MIT
#include "tests/support/FakeDriver.h"

#include "driver/Dispids.h"

namespace testsupport {

using platform::automation::DispatchObject;
using platform::automation::DispatchRef;
using platform::automation::VarType;

namespace dispid = driver::dispid;

// Plays a scripted driver behind the automation interface, so that tests can set its members,
// queue its results and inspect the calls made to it. Calls through Ref() arrive at
// FakeObject::Invoke, which looks for a scripted raise, checks the member table, then serves the
// get, put or method from State and logs it. FakeDriver and FakeObject share State, so a reference
// kept longer than the FakeDriver still has its data. Handlers receive the FakeDriver itself, so
// calls that run one must be made while it lives.
struct FakeDriver::State {
  FakeDriver* owner = nullptr;
  std::map<int32_t, Variant> values;
  struct MethodScript {
    // Used only when no handler is set; each OnMethod overload clears what the other one scripted.
    std::deque<Result> results;
    std::function<Result(FakeDriver&)> handler;
  };
  std::map<int32_t, MethodScript> methods;
  std::map<int32_t, std::function<Result(FakeDriver&, const Variant&)>> putHandlers;
  std::map<std::string, std::deque<RawReply>> replies;
  RawReply defaultReply;
  struct Raising {
    // Counts down when positive, is off at zero, and raises without end when negative.
    int times;
    int32_t status;
  };
  // Keyed by member and kind of call, so a get can raise while a put to the same member works.
  std::map<std::pair<int32_t, int>, Raising> raising;
  std::vector<LoggedCall> log;
};

namespace {

Variant DefaultOf(VarType type) {
  switch (type) {
    case VarType::Bstr:
      return Variant::FromText("");
    case VarType::Bool:
      return Variant::FromBool(false);
    default:
      return Variant::FromI4(0);
  }
}

void ApplyResult(FakeDriver::State& s, const Result& r) {
  s.values[dispid::ErrorCode] = Variant::FromI4(r.code);
  s.values[dispid::ErrorText] =
      Variant::FromText(!r.text.empty() ? r.text
                        : r.code == 0   ? "Ошибок нет"
                                        : "Ошибка " + std::to_string(r.code));
  s.values[dispid::ParamErrorCode] = Variant::FromI4(r.paramCode);
  s.values[dispid::ParamErrorText] =
      Variant::FromText(!r.paramText.empty() ? r.paramText
                        : r.paramCode == 0   ? "Ошибок в параметрах нет"
                                             : "");
}

// The queue must not be empty. Its last element is never removed, so a queue of A, B yields A, B,
// B and so on.
template <typename T>
T TakeNext(std::deque<T>& queue) {
  T value = queue.front();
  if (queue.size() > 1) queue.pop_front();
  return value;
}

class FakeObject final : public DispatchObject {
 public:
  explicit FakeObject(std::shared_ptr<FakeDriver::State> state) : state_(std::move(state)) {}

 protected:
  int32_t Invoke(int32_t id, Kind kind, const Variant& in, Variant& out) override {
    FakeDriver::State& s = *state_;
    auto raise = s.raising.find({id, static_cast<int>(kind)});
    if (raise != s.raising.end() && raise->second.times != 0) {
      if (raise->second.times > 0) --raise->second.times;
      s.log.push_back({id, kind, Variant()});
      return raise->second.status;
    }
    const driver::MemberInfo* member = driver::FindMember(id);
    // A member a driver may leave out is there only once a test gives it a value.
    if (!member || (member->optional && !s.values.count(id))) return ZV_E_MEMBER_NOT_FOUND;
    unsigned need = kind == Kind::Get   ? driver::kGet
                    : kind == Kind::Put ? driver::kPut
                                        : driver::kMethod;
    if (!(member->kinds & need)) return ZV_E_BAD_KIND;
    switch (kind) {
      case Kind::Get: {
        auto it = s.values.find(id);
        out = it != s.values.end() ? it->second : DefaultOf(member->type);
        s.log.push_back({id, kind, out});
        return ZV_OK;
      }
      case Kind::Put: {
        if (in.Type() != member->type) return ZV_E_TYPE_MISMATCH;
        s.values[id] = in;
        s.log.push_back({id, kind, in});
        if (auto h = s.putHandlers.find(id); h != s.putHandlers.end() && h->second) {
          auto handler = h->second;
          ApplyResult(s, handler(*s.owner, in));
        }
        return ZV_OK;
      }
      case Kind::Method: {
        // Logged before its effects, so that the log reads in the order calls were made
        // even when a handler sets members.
        s.log.push_back({id, kind, Variant::FromI4(0)});
        std::size_t at = s.log.size() - 1;
        Result r;
        if (id == dispid::ExecuteCommand) {
          std::string command = s.values[dispid::CommandText].AsText();
          auto it = s.replies.find(command);
          RawReply reply =
              it != s.replies.end() && !it->second.empty() ? TakeNext(it->second) : s.defaultReply;
          s.values[dispid::ReplyText] = Variant::FromText(reply.reply);
          r = reply.result;
        } else if (auto m = s.methods.find(id); m != s.methods.end()) {
          if (m->second.handler) {
            auto handler = m->second.handler;  // a handler may rescript its own method
            r = handler(*s.owner);
          } else if (!m->second.results.empty()) {
            r = TakeNext(m->second.results);
          }
        }
        ApplyResult(s, r);
        out = Variant::FromI4(r.returnValue);
        s.log[at].value = out;
        return ZV_OK;
      }
    }
    return ZV_E_BAD_KIND;
  }

 private:
  std::shared_ptr<FakeDriver::State> state_;
};

}  // namespace

std::string LoggedCall::Describe() const {
  const driver::MemberInfo* m = driver::FindMember(dispid);
  // A member missing from the table is shown by its number, so any logged call can be printed.
  std::string name = m ? m->name : "DISPID " + std::to_string(dispid);
  return std::string(platform::automation::KindName(kind)) + " " + name + " " +
         platform::automation::ToString(value);
}

FakeDriver::FakeDriver() : state_(std::make_shared<State>()) {
  state_->owner = this;
  // Gives the error members their no-call-yet values, so that reading them first does not fall
  // back to DefaultOf.
  ApplyResult(*state_, Result{});
  auto* object = new FakeObject(state_);
  ref_ = DispatchRef::Adopt(object->Abi());
}

FakeDriver::~FakeDriver() { state_->owner = nullptr; }

DispatchRef FakeDriver::Ref() { return ref_; }

// The setters go straight to the stored values: no type check, no log entry, no put handler.
// Setting an optional member also makes it exist for callers.
void FakeDriver::Set(int32_t id, int32_t value) { state_->values[id] = Variant::FromI4(value); }
void FakeDriver::SetText(int32_t id, const std::string& value) {
  state_->values[id] = Variant::FromText(value);
}
void FakeDriver::SetBool(int32_t id, bool value) { state_->values[id] = Variant::FromBool(value); }

// An unset member gives an empty Variant here, whereas a get through the interface gives a default
// of the member's type.
Variant FakeDriver::Value(int32_t id) const {
  auto it = state_->values.find(id);
  return it == state_->values.end() ? Variant() : it->second;
}

// Replaces the earlier script. With an empty list the method answers with a default Result.
void FakeDriver::OnMethod(int32_t id, std::vector<Result> results) {
  auto& script = state_->methods[id];
  script.handler = nullptr;
  script.results.assign(results.begin(), results.end());
}

void FakeDriver::OnMethod(int32_t id, std::function<Result(FakeDriver&)> handler) {
  auto& script = state_->methods[id];
  script.results.clear();
  script.handler = std::move(handler);
}

void FakeDriver::OnPut(int32_t id, std::function<Result(FakeDriver&, const Variant&)> handler) {
  state_->putHandlers[id] = std::move(handler);
}

// Adds to the queue. The last reply stays there after use, so if A was served and B is added, the
// next calls give A once more and then B.
void FakeDriver::Reply(const std::string& command, const std::string& reply, Result result) {
  state_->replies[command].push_back(RawReply{reply, std::move(result)});
}

// Drops whatever was queued for the command; an empty list sends it back to the default reply.
void FakeDriver::Replies(const std::string& command, std::vector<RawReply> replies) {
  state_->replies[command].assign(replies.begin(), replies.end());
}

void FakeDriver::DefaultReply(const std::string& reply, Result result) {
  state_->defaultReply = RawReply{reply, std::move(result)};
}

// Replaces an earlier setting for the same member and kind, so a count of zero switches raising
// off.
void FakeDriver::Raise(int32_t id, Kind kind, int times, int32_t status) {
  state_->raising[{id, static_cast<int>(kind)}] = State::Raising{times, status};
}

const std::vector<LoggedCall>& FakeDriver::Log() const { return state_->log; }

std::vector<std::string> FakeDriver::LogLines() const {
  std::vector<std::string> lines;
  for (const auto& call : state_->log) lines.push_back(call.Describe());
  return lines;
}

void FakeDriver::ClearLog() { state_->log.clear(); }

// Collects what was put into CommandText, whether or not ExecuteCommand followed.
std::vector<std::string> FakeDriver::SentCommands() const {
  std::vector<std::string> out;
  for (const auto& call : state_->log) {
    if (call.dispid == dispid::CommandText && call.kind == Kind::Put)
      out.push_back(call.value.AsText());
  }
  return out;
}

// Includes calls of every kind, and those that raised.
std::vector<LoggedCall> FakeDriver::CallsTo(int32_t id) const {
  std::vector<LoggedCall> out;
  for (const auto& call : state_->log) {
    if (call.dispid == id) out.push_back(call);
  }
  return out;
}

// A put that raised appears as an empty Variant, since the log does not keep the value it carried.
std::vector<Variant> FakeDriver::PutsTo(int32_t id) const {
  std::vector<Variant> out;
  for (const auto& call : state_->log) {
    if (call.dispid == id && call.kind == Kind::Put) out.push_back(call.value);
  }
  return out;
}

}  // namespace testsupport
