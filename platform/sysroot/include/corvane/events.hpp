//===- corvane/events.hpp - Typed events -----------------------------------===//
//
// A contract declares each event it emits, with the types of its fields:
//
//   CORVANE_EVENT(transferred, std::string, std::string, uint64_t);
//   transferred.emit(from, to, amount);
//
// The event's data is its fields encoded one after another, as an action's
// arguments are (<corvane/actions.hpp>).  zo++'s ifacewriter plug-in
// describes every declared event in the .abi, so that ctrrun and the test
// library decode what the contract emits.  Emitting with the wrong number
// of fields, or a value that does not convert to its field's type, does
// not compile; an undeclared event has no object to emit through.
//
// corvane::emit(name, data) still emits raw, undeclared events.
//
//===----------------------------------------------------------------------===//

#ifndef CORVANE_EVENTS_HPP
#define CORVANE_EVENTS_HPP

// The codec comes from actions.hpp, which includes this header at its end;
// either may be included first.
#include <corvane/actions.hpp>

#include <string>
#include <type_traits>

namespace corvane {

// An event named `name` with fields of the types Fields.  The object holds
// only the name, as a table does.
template <class... Fields> class event {
public:
  explicit constexpr event(const char *name) : name_(name) {}

  const char *name() const { return name_; }

  // One value for each field, in order; a value of another type converts
  // as it would in a function call.
  template <class... Args> void emit(const Args &...args) const {
    static_assert(sizeof...(Args) == sizeof...(Fields),
                  "an event is emitted with one value for each field it declares");
    static_assert(sizeof...(Args) != sizeof...(Fields) || converts<Args...>(),
                  "an event's value does not convert to the type its field declares");
    if constexpr (converts<Args...>()) {
      std::string data;
      (wire::encode<Fields>(data, static_cast<const Fields &>(args)), ...);
      corvane::emit(name_, data);
    }
  }

private:
  template <class... Args> static constexpr bool converts() {
    if constexpr (sizeof...(Args) == sizeof...(Fields))
      return (std::is_convertible_v<const Args &, Fields> && ...);
    else
      return false;
  }

  const char *name_;
};

} // namespace corvane

// An event named `name` whose fields have the given types, in order.
#define CORVANE_EVENT(name, ...)                                                                   \
  inline constexpr ::corvane::event<__VA_ARGS__> name { #name }

#endif
