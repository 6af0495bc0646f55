//===- Units.cpp - The interfaces of a contract's translation units --------===//

#include "Units.h"
#include "Escape.h"
#include "Leb128.h"

#include "llvm/ADT/Twine.h"

#include <map>

using namespace llvm;

namespace zo::abi {

namespace {

// Packs a unit's source name and its .abi JSON into a length-prefixed record, reads a run of such
// records back, and merges all units' interfaces into one. mergeUnits first checks that the units
// agree: they share one interface version, at most one of them holds actions, and structs, tables
// and events of the same name are declared alike. It remembers the first unit to declare each
// name. It then rebuilds every type inside a fresh Interface by parsing the type names again. All
// structs are added before any fields are filled, so a field may name any struct. Structs, tables
// and events come out sorted by name, because they are gathered in std::map.
Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

// An empty source name gets a placeholder in messages.
std::string unitName(const UnitInterface &U) {
  return U.Source.empty() ? std::string("a unit without a name") : escaped(U.Source);
}

void putString(std::string &Out, StringRef Text) {
  putVaruint32(Out, uint32_t(Text.size()));
  Out += Text;
}

// Returns false when the length is malformed or longer than what remains.
bool readString(StringRef &Rest, StringRef &Text) {
  uint32_t Size;
  if (readVaruint32(Rest, Size, LebForm::ShortestOnly) != LebError::None || Size > Rest.size())
    return false;
  Text = Rest.take_front(Size);
  Rest = Rest.drop_front(Size);
  return true;
}

/// The first unit to declare each name of a kind, and what it declared.
template <class Declared> using FirstSeen = std::map<std::string, std::pair<Declared, size_t>>;

} // namespace

// A record is the source name and then the description, each a varuint32 length followed by the
// bytes, which is the layout readUnitRecords expects.
std::string encodeUnitRecord(StringRef Source, const Interface &Iface) {
  std::string Description;
  raw_string_ostream OS(Description);
  writeInterface(OS, Iface);
  OS.flush();
  std::string Record;
  putString(Record, Source);
  putString(Record, Description);
  return Record;
}

// Records lie back to back until the input ends, so empty contents give no units. Offset is where
// the failing record began.
Expected<std::vector<UnitInterface>> readUnitRecords(StringRef Contents) {
  std::vector<UnitInterface> Units;
  StringRef Rest = Contents;
  while (!Rest.empty()) {
    size_t Offset = Contents.size() - Rest.size();
    StringRef Source, Description;
    if (!readString(Rest, Source) || !readString(Rest, Description))
      return makeError("malformed interface record at offset " + Twine(Offset));
    Expected<Interface> Iface = readInterface(Description);
    if (!Iface)
      return makeError("the interface recorded for " + escaped(Source) +
                       " is malformed: " + toString(Iface.takeError()));
    Units.push_back({Source.str(), std::make_unique<Interface>(std::move(*Iface))});
  }
  return Units;
}

Expected<Interface> mergeUnits(ArrayRef<UnitInterface> Units, StringRef Message) {
  const UnitInterface *Listing = nullptr;
  FirstSeen<std::string> Structs; // by name: the struct as describe() spells it
  FirstSeen<const Table *> Tables;
  FirstSeen<const Event *> Events;
  for (size_t Idx = 0; Idx < Units.size(); ++Idx) {
    const UnitInterface &U = Units[Idx];
    // The SDK of another interface version stores table keys otherwise.
    if (U.Iface->Version != Units[0].Iface->Version)
      return makeError(unitName(Units[0]) + " and " + unitName(U) +
                       " were compiled by toolchains of different interface versions (" +
                       Twine(Units[0].Iface->Version) + " and " + Twine(U.Iface->Version) +
                       "); compile them again with this one");
    // A non-empty action list marks the unit that holds CORVANE_ACTIONS, and only one unit may
    // hold it.
    if (!U.Iface->Actions.empty()) {
      if (Listing)
        return makeError(unitName(*Listing) + " and " + unitName(U) +
                         " both hold an action list (CORVANE_ACTIONS); a contract has one");
      Listing = &U;
    }
    for (const auto &S : U.Iface->Structs) {
      // Structs are compared by their describe() text, so the same fields in another order count
      // as a difference. The index of the first unit is kept for the message.
      auto [At, New] = Structs.try_emplace(S->Name, describe(*S), Idx);
      if (!New && At->second.first != describe(*S))
        return makeError("struct '" + escaped(S->Name) + "' differs between " +
                         unitName(Units[At->second.second]) + " and " + unitName(U) + ": " +
                         At->second.first + " and " + describe(*S));
    }
    for (const Table &T : U.Iface->Tables) {
      // Tables are compared only by the names of their key and value types.
      auto [At, New] = Tables.try_emplace(T.Name, &T, Idx);
      const Table &First = *At->second.first;
      if (!New && (First.Key->Name != T.Key->Name || First.Value->Name != T.Value->Name))
        return makeError("table '" + escaped(T.Name) + "' has other types in " +
                         unitName(Units[At->second.second]) + " (" + First.Key->Name + " -> " +
                         First.Value->Name + ") than in " + unitName(U) + " (" + T.Key->Name +
                         " -> " + T.Value->Name + ")");
    }
    for (const Event &E : U.Iface->Events) {
      auto [At, New] = Events.try_emplace(E.Name, &E, Idx);
      const Event &First = *At->second.first;
      if (!New && signature(First) != signature(E))
        return makeError("event '" + escaped(E.Name) + "' is declared as " + signature(First) +
                         " in " + unitName(Units[At->second.second]) + " but as " + signature(E) +
                         " in " + unitName(U));
    }
  }

  // Every type is read again into the merged model, by name: the structs
  // first, so that any type may name them.
  Interface Merged;
  // Empty Units give the current format version and an interface with no members.
  Merged.Version = Units.empty() ? FormatVersion : Units[0].Iface->Version;
  Merged.Message = Message.str();
  // cantFail requires the parse to succeed. It relies on every struct being added before any type
  // is read, and on each name having parsed in its own unit.
  auto TypeOf = [&](const Type *T, bool AllowVoid = false) {
    return cantFail(Merged.parseType(T->Name, AllowVoid));
  };
  auto FieldsOf = [&](const std::vector<Field> &Fields) {
    std::vector<Field> Read;
    for (const Field &F : Fields)
      Read.push_back({F.Name, TypeOf(F.Ty)});
    return Read;
  };
  std::vector<std::pair<StructType *, const StructType *>> Added;
  // From is found by name in the first unit that declared the struct. Its fields are filled only
  // in the next loop, once every struct name exists in Merged.
  for (const auto &[Name, First] : Structs) {
    const UnitInterface &U = Units[First.second];
    const StructType *From = nullptr;
    for (const auto &S : U.Iface->Structs)
      if (S->Name == Name)
        From = S.get();
    Added.push_back({cantFail(Merged.addStruct(Name)), From});
  }
  for (auto &[To, From] : Added)
    To->Fields = FieldsOf(From->Fields);
  // Actions keep the listing unit's order, and their result may be void.
  if (Listing)
    for (const Action &A : Listing->Iface->Actions)
      Merged.Actions.push_back({A.Name, FieldsOf(A.Params), TypeOf(A.Result, /*AllowVoid=*/true)});
  for (const auto &[Name, First] : Tables)
    Merged.Tables.push_back({Name, TypeOf(First.first->Key), TypeOf(First.first->Value)});
  for (const auto &[Name, First] : Events) {
    std::vector<const Type *> Fields;
    for (const Type *F : First.first->Fields)
      Fields.push_back(TypeOf(F));
    Merged.Events.push_back({Name, std::move(Fields)});
  }
  return Merged;
}

} // namespace zo::abi
