// SPDX-License-Identifier: MIT
#include "ScriptedDriver.h"

#include <array>
#include <bitset>

#include "driver/Dispids.h"

namespace fuzzsupport {

using platform::automation::DispatchObject;
using platform::automation::DispatchRef;
using platform::automation::Kind;
using platform::automation::Variant;
using platform::automation::VarType;

namespace dispid = driver::dispid;

namespace {

constexpr std::size_t kSlots = 256;  // every DISPID of the member table is below this

const std::array<const driver::MemberInfo*, kSlots>& MemberTable() {
  static const auto table = [] {
    std::array<const driver::MemberInfo*, kSlots> t{};
    for (const driver::MemberInfo& m : driver::Members()) {
      if (m.dispid >= 0 && static_cast<std::size_t>(m.dispid) < kSlots) t[m.dispid] = &m;
    }
    return t;
  }();
  return table;
}

const driver::MemberInfo* Member(int32_t id) {
  return id >= 0 && static_cast<std::size_t>(id) < kSlots ? MemberTable()[id] : nullptr;
}

template <typename T>
T TakeNext(std::deque<T>& queue) {
  T value = queue.front();
  if (queue.size() > 1) queue.pop_front();
  return value;
}

}  // namespace

struct ScriptedDriver::State {
  ScriptedDriver* owner = nullptr;
  std::array<Variant, kSlots> values;
  std::bitset<kSlots> held;
  struct MethodScript {
    int32_t dispid;
    std::deque<Result> results;
    std::function<Result(ScriptedDriver&)> handler;
  };
  std::vector<MethodScript> methods;
  std::vector<std::pair<std::string, std::deque<RawReply>>> replies;
  RawReply defaultReply;
  Result last;
  std::size_t commandsSent = 0;

  MethodScript& Script(int32_t id) {
    for (MethodScript& m : methods) {
      if (m.dispid == id) return m;
    }
    return methods.emplace_back(MethodScript{id, {}, nullptr});
  }
  std::deque<RawReply>* RepliesTo(const std::string& command) {
    for (auto& [c, queue] : replies) {
      if (c == command) return &queue;
    }
    return nullptr;
  }
  // The result members answer from the last result, as FakeDriver's do.
  bool ResultMember(int32_t id, Variant& out) const {
    switch (id) {
      case dispid::ErrorCode:
        out = Variant::FromI4(last.code);
        return true;
      case dispid::ErrorText:
        out = Variant::FromText(!last.text.empty() ? last.text
                                : last.code == 0   ? "Ошибок нет"
                                                   : "Ошибка " + std::to_string(last.code));
        return true;
      case dispid::ParamErrorCode:
        out = Variant::FromI4(last.paramCode);
        return true;
      case dispid::ParamErrorText:
        out = Variant::FromText(!last.paramText.empty() ? last.paramText
                                : last.paramCode == 0 ? "Ошибок в параметрах нет"
                                                      : "");
        return true;
      default:
        return false;
    }
  }
};

namespace {

class ScriptedObject final : public DispatchObject {
 public:
  explicit ScriptedObject(std::shared_ptr<ScriptedDriver::State> state)
      : state_(std::move(state)) {}

 protected:
  int32_t Invoke(int32_t id, Kind kind, const Variant& in, Variant& out) override {
    ScriptedDriver::State& s = *state_;
    const driver::MemberInfo* member = Member(id);
    if (!member) return ZV_E_MEMBER_NOT_FOUND;
    const unsigned need = kind == Kind::Get   ? driver::kGet
                          : kind == Kind::Put ? driver::kPut
                                              : driver::kMethod;
    if (!(member->kinds & need)) return ZV_E_BAD_KIND;
    switch (kind) {
      case Kind::Get:
        if (s.ResultMember(id, out)) return ZV_OK;
        if (s.held[id]) {
          out = s.values[id];
        } else {
          out = member->type == VarType::Bstr   ? Variant::FromText("")
                : member->type == VarType::Bool ? Variant::FromBool(false)
                                                : Variant::FromI4(0);
        }
        return ZV_OK;
      case Kind::Put:
        if (in.Type() != member->type) return ZV_E_TYPE_MISMATCH;
        s.values[id] = in;
        s.held.set(id);
        if (id == dispid::CommandText) ++s.commandsSent;
        return ZV_OK;
      case Kind::Method: {
        Result r;
        if (id == dispid::ExecuteCommand) {
          const std::string command =
              s.held[dispid::CommandText] ? s.values[dispid::CommandText].AsText() : std::string();
          std::deque<RawReply>* queue = s.RepliesTo(command);
          RawReply reply = queue && !queue->empty() ? TakeNext(*queue) : s.defaultReply;
          s.values[dispid::ReplyText] = Variant::FromText(std::move(reply.reply));
          s.held.set(dispid::ReplyText);
          r = std::move(reply.result);
        } else {
          for (ScriptedDriver::State::MethodScript& m : s.methods) {
            if (m.dispid != id) continue;
            if (m.handler) {
              auto handler = m.handler;  // a handler may rescript its own method
              r = handler(*s.owner);
            } else if (!m.results.empty()) {
              r = TakeNext(m.results);
            }
            break;
          }
        }
        out = Variant::FromI4(r.returnValue);
        s.last = std::move(r);
        return ZV_OK;
      }
    }
    return ZV_E_BAD_KIND;
  }

 private:
  std::shared_ptr<ScriptedDriver::State> state_;
};

}  // namespace

ScriptedDriver::ScriptedDriver() : state_(std::make_shared<State>()) {
  state_->owner = this;
  ref_ = DispatchRef::Adopt((new ScriptedObject(state_))->Abi());
}

ScriptedDriver::~ScriptedDriver() { state_->owner = nullptr; }

void ScriptedDriver::Reset() {
  State& s = *state_;
  s.held.reset();
  s.methods.clear();
  s.replies.clear();
  s.defaultReply = RawReply{};
  s.last = Result{};
  s.commandsSent = 0;
}

void ScriptedDriver::Set(int32_t id, int32_t value) {
  state_->values.at(id) = Variant::FromI4(value);
  state_->held.set(id);
}
void ScriptedDriver::SetText(int32_t id, const std::string& value) {
  state_->values.at(id) = Variant::FromText(value);
  state_->held.set(id);
}
void ScriptedDriver::SetBool(int32_t id, bool value) {
  state_->values.at(id) = Variant::FromBool(value);
  state_->held.set(id);
}

Variant ScriptedDriver::Value(int32_t id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= kSlots || !state_->held[id]) return Variant();
  return state_->values[id];
}

void ScriptedDriver::OnMethod(int32_t id, std::vector<Result> results) {
  State::MethodScript& script = state_->Script(id);
  script.handler = nullptr;
  script.results.assign(results.begin(), results.end());
}

void ScriptedDriver::OnMethod(int32_t id, std::function<Result(ScriptedDriver&)> handler) {
  State::MethodScript& script = state_->Script(id);
  script.results.clear();
  script.handler = std::move(handler);
}

void ScriptedDriver::Reply(const std::string& command, const std::string& reply, Result result) {
  if (std::deque<RawReply>* queue = state_->RepliesTo(command)) {
    queue->push_back(RawReply{reply, std::move(result)});
  } else {
    state_->replies.emplace_back(command, std::deque<RawReply>{RawReply{reply, std::move(result)}});
  }
}

void ScriptedDriver::Replies(const std::string& command, std::vector<RawReply> replies) {
  std::deque<RawReply> queue(std::make_move_iterator(replies.begin()),
                             std::make_move_iterator(replies.end()));
  if (std::deque<RawReply>* existing = state_->RepliesTo(command)) {
    *existing = std::move(queue);
  } else {
    state_->replies.emplace_back(command, std::move(queue));
  }
}

void ScriptedDriver::DefaultReply(const std::string& reply, Result result) {
  state_->defaultReply = RawReply{reply, std::move(result)};
}

std::size_t ScriptedDriver::CommandsSent() const { return state_->commandsSent; }

}  // namespace fuzzsupport
