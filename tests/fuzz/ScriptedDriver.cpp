// SPDX-License-Identifier: MIT
#include "ScriptedDriver.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "driver/Dispids.h"

namespace fuzzsupport {

using platform::automation::DispatchRef;
using platform::automation::Variant;
using platform::automation::VarType;

namespace dispid = driver::dispid;

namespace {

constexpr std::size_t kSlots = 256;  // every DISPID of the member table is below this

// Built once, at the first call, as a direct index from DISPID to member description, so a lookup
// costs no search. The entries point into what driver::Members() ranges over, which therefore has
// to live as long as the table; numbers no member uses stay null.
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

// Takes any number that comes over the boundary. A non-null answer also proves that id is below
// kSlots, which is what lets Answer index values and held without checks of its own.
const driver::MemberInfo* Member(int32_t id) {
  return id >= 0 && static_cast<std::size_t>(id) < kSlots ? MemberTable()[id] : nullptr;
}

// A member's value as the boundary carries it; its text keeps its buffer from one put to the
// next, so a run of hundreds of commands allocates it once.
struct Slot {
  // Holds the boundary's ZV_ tag. Assign casts a VarType straight to it, so the two enumerations
  // have to agree in value.
  int32_t type = ZV_EMPTY;
  int32_t number = 0;
  std::string text;

  void Assign(const Variant& v) {
    type = static_cast<int32_t>(v.Type());
    number = v.Type() == VarType::Bstr ? 0 : v.AsI4();
    if (v.Type() == VarType::Bstr) {
      text = v.AsText();
    } else {
      text.clear();
    }
  }
  Variant ToVariant() const {
    switch (type) {
      case ZV_I4:
        return Variant::FromI4(number);
      case ZV_BOOL:
        return Variant::FromBool(number != 0);
      case ZV_BSTR:
        return Variant::FromText(text);
      default:
        return Variant();
    }
  }
};

}  // namespace

// Everything scripted and everything the client has put. The driver and its boundary object share
// it through a shared_ptr, so a client still holding a reference finds it alive after the
// ScriptedDriver is gone.
struct ScriptedDriver::State {
  ScriptedDriver* owner = nullptr;
  std::array<Slot, kSlots> values;
  // Tells which slots count. Reset clears these flags but leaves old types and numbers in the
  // slots, so every read has to ask here first.
  std::bitset<kSlots> held;
  // Holds either a list of results or a handler: each form of OnMethod clears the other.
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

  // Finds the method's script or adds an empty one, which keeps one script per DISPID. The
  // reference lasts only until another script is added, because the vector may then move its
  // elements.
  MethodScript& Script(int32_t id) {
    for (MethodScript& m : methods) {
      if (m.dispid == id) return m;
    }
    return methods.emplace_back(MethodScript{id, {}, nullptr});
  }
  std::deque<RawReply>* RepliesTo(std::string_view command) {
    for (auto& [c, queue] : replies) {
      if (c == command) return &queue;
    }
    return nullptr;
  }
};

namespace {

// Answers at the C boundary itself, as a component does: no variant is built for a call, and
// a text goes out as one copy that free_value releases.
struct ScriptedObject {
  zv_dispatch base;  // first, so that the boundary pointer is the object's address
  // Starts at one for the reference that the constructor hands to DispatchRef::Adopt.
  std::atomic<int> refs{1};
  std::shared_ptr<ScriptedDriver::State> state;

  static ScriptedObject* From(zv_dispatch* self) { return reinterpret_cast<ScriptedObject*>(self); }

  static void AddRef(zv_dispatch* self) {
    From(self)->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(zv_dispatch* self) {
    ScriptedObject* o = From(self);
    if (o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
  }
  static void FreeValue(zv_dispatch*, zv_value* value) {
    if (!value) return;
    std::free(value->text);
    *value = zv_value{};
  }

  // The length travels beside the text, so zero bytes inside a reply survive. When memory runs
  // out, out is left untouched.
  static bool PutText(zv_value* out, std::string_view text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return false;
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    out->type = ZV_BSTR;
    out->text = copy;
    out->length = text.size();
    return true;
  }

  // The result members answer from the last result, as FakeDriver's do. -1: not one of them.
  static int32_t ResultMember(ScriptedDriver::State& s, int32_t id, zv_value* out) {
    switch (id) {
      case dispid::ErrorCode:
        out->type = ZV_I4;
        out->i4 = s.last.code;
        return ZV_OK;
      case dispid::ErrorText: {
        if (!s.last.text.empty()) return PutText(out, s.last.text) ? ZV_OK : ZV_E_OUT_OF_MEMORY;
        if (s.last.code == 0) return PutText(out, "Ошибок нет") ? ZV_OK : ZV_E_OUT_OF_MEMORY;
        char text[32];
        const int n = std::snprintf(text, sizeof text, "Ошибка %d", static_cast<int>(s.last.code));
        return PutText(out, std::string_view(text, static_cast<std::size_t>(n)))
                   ? ZV_OK
                   : ZV_E_OUT_OF_MEMORY;
      }
      case dispid::ParamErrorCode:
        out->type = ZV_I4;
        out->i4 = s.last.paramCode;
        return ZV_OK;
      case dispid::ParamErrorText: {
        const std::string_view text = !s.last.paramText.empty() ? std::string_view(s.last.paramText)
                                      : s.last.paramCode == 0 ? "Ошибок в параметрах нет"
                                                              : "";
        return PutText(out, text) ? ZV_OK : ZV_E_OUT_OF_MEMORY;
      }
      default:
        return -1;
    }
  }

  // No exception may cross the C boundary, so each becomes a status here. The value in out is
  // emptied before anything can fail; the handlers can then free it whether or not a text was
  // already stored.
  static int32_t Invoke(zv_dispatch* self, int32_t id, int32_t kind, const zv_value* in,
                        zv_value* out) {
    if (!out) return ZV_E_EXCEPTION;
    *out = zv_value{};
    // Answer takes whatever is neither a get nor a put for a method call, so other kinds have to
    // be refused before it.
    if (kind != ZV_GET && kind != ZV_PUT && kind != ZV_METHOD) return ZV_E_BAD_KIND;
    try {
      return Answer(*From(self)->state, id, kind, in, out);
    } catch (const std::bad_alloc&) {
      FreeValue(self, out);
      return ZV_E_OUT_OF_MEMORY;
    } catch (...) {
      FreeValue(self, out);
      return ZV_E_EXCEPTION;
    }
  }

  static int32_t Answer(ScriptedDriver::State& s, int32_t id, int32_t kind, const zv_value* in,
                        zv_value* out) {
    const driver::MemberInfo* member = Member(id);
    if (!member) return ZV_E_MEMBER_NOT_FOUND;
    const unsigned need = kind == ZV_GET   ? driver::kGet
                          : kind == ZV_PUT ? driver::kPut
                                           : driver::kMethod;
    if (!(member->kinds & need)) return ZV_E_BAD_KIND;
    switch (kind) {
      case ZV_GET: {
        if (const int32_t status = ResultMember(s, id, out); status != -1) return status;
        const Slot& v = s.values[id];
        // A member never set reads as its type's empty value (a number for any but text and flags).
        const int32_t type = s.held[id]                      ? v.type
                             : member->type == VarType::Bstr ? ZV_BSTR
                             : member->type == VarType::Bool ? ZV_BOOL
                                                             : ZV_I4;
        if (type == ZV_BSTR) {
          return PutText(out, s.held[id] ? std::string_view(v.text) : std::string_view())
                     ? ZV_OK
                     : ZV_E_OUT_OF_MEMORY;
        }
        out->type = type;
        out->i4 = s.held[id] ? v.number : 0;
        return ZV_OK;
      }
      case ZV_PUT: {
        const int32_t type = in ? in->type : ZV_EMPTY;
        const bool known = type == ZV_I4 || type == ZV_BOOL || type == ZV_BSTR;
        if ((known ? type : ZV_EMPTY) != static_cast<int32_t>(member->type))
          return ZV_E_TYPE_MISMATCH;
        Slot& v = s.values[id];
        v.type = type;
        if (type == ZV_BSTR) {
          v.number = 0;
          if (in->text) {
            v.text.assign(in->text, in->length);
          } else {
            v.text.clear();
          }
        } else {
          v.number = type == ZV_BOOL ? (in->i4 != 0) : in->i4;
          v.text.clear();
        }
        s.held.set(id);
        if (id == dispid::CommandText) ++s.commandsSent;
        return ZV_OK;
      }
      default: {
        int32_t returned = 0;
        if (id == dispid::ExecuteCommand) {
          const std::string_view command =
              s.held[dispid::CommandText] ? std::string_view(s.values[dispid::CommandText].text)
                                          : std::string_view();
          std::deque<RawReply>* queue = s.RepliesTo(command);
          const RawReply& reply = queue && !queue->empty() ? queue->front() : s.defaultReply;
          Slot& text = s.values[dispid::ReplyText];
          text.type = ZV_BSTR;
          text.number = 0;
          text.text = reply.reply;
          s.held.set(dispid::ReplyText);
          s.last = reply.result;
          if (queue && queue->size() > 1) queue->pop_front();  // the last one repeats
        } else {
          bool scripted = false;
          for (ScriptedDriver::State::MethodScript& m : s.methods) {
            if (m.dispid != id) continue;
            if (m.handler) {
              auto handler = m.handler;  // a handler may rescript its own method
              s.last = handler(*s.owner);
              scripted = true;
            } else if (!m.results.empty()) {
              s.last = m.results.front();
              if (m.results.size() > 1) m.results.pop_front();
              scripted = true;
            }
            break;
          }
          if (!scripted) s.last = Result{};
        }
        returned = s.last.returnValue;
        out->type = ZV_I4;
        out->i4 = returned;
        return ZV_OK;
      }
    }
  }

  static const zv_dispatch_vtbl kVtbl;
};

const zv_dispatch_vtbl ScriptedObject::kVtbl = {ZV_ABI_VERSION, &ScriptedObject::AddRef,
                                                &ScriptedObject::Release, &ScriptedObject::Invoke,
                                                &ScriptedObject::FreeValue};

}  // namespace

ScriptedDriver::ScriptedDriver() : state_(std::make_shared<State>()) {
  state_->owner = this;
  auto* object = new ScriptedObject;
  object->base.vtbl = &ScriptedObject::kVtbl;
  object->state = state_;
  ref_ = DispatchRef::Adopt(&object->base);
}

// The boundary object may outlive the driver, so the state must not keep pointing at it.
ScriptedDriver::~ScriptedDriver() { state_->owner = nullptr; }

// The boundary object and the references to it stay as they are, so an attached client sees the
// emptied state at once.
void ScriptedDriver::Reset() {
  State& s = *state_;
  s.held.reset();
  // Everything an input scripted is released before the next one.
  for (Slot& v : s.values) v.text.clear();
  s.methods.clear();
  s.replies.clear();
  s.defaultReply = RawReply{};
  s.last = Result{};
  s.commandsSent = 0;
}

void ScriptedDriver::Set(int32_t id, int32_t value) {
  // at() throws for an id outside the table, a negative one included, before held is changed. The
  // member's declared type is not checked here, unlike in a put by a client.
  state_->values.at(id).Assign(Variant::FromI4(value));
  state_->held.set(id);
}
void ScriptedDriver::SetText(int32_t id, const std::string& value) {
  state_->values.at(id).Assign(Variant::FromText(value));
  state_->held.set(id);
}
void ScriptedDriver::SetBool(int32_t id, bool value) {
  state_->values.at(id).Assign(Variant::FromBool(value));
  state_->held.set(id);
}

// Reads the slot alone: result members are not worked out from the last result here, and an id out
// of range or never set gives an empty Variant instead of throwing.
Variant ScriptedDriver::Value(int32_t id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= kSlots || !state_->held[id]) return Variant();
  return state_->values[id].ToVariant();
}

// Replaces the earlier script of the method; an empty list brings back the default result.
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

// Adds to the end of the command's queue, so repeated calls script successive answers, whereas
// Replies discards what was queued.
void ScriptedDriver::Reply(const std::string& command, const std::string& reply, Result result) {
  if (std::deque<RawReply>* queue = state_->RepliesTo(command)) {
    queue->push_back(RawReply{reply, std::move(result)});
  } else {
    state_->replies.emplace_back(command, std::deque<RawReply>{RawReply{reply, std::move(result)}});
  }
}

// An empty list leaves the command with an empty queue, and the default reply then answers it.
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
