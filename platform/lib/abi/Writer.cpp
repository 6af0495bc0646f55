//===- Writer.cpp - The .abi JSON ------------------------------------------===//

#include "Interface.h"

#include "llvm/Support/JSON.h"

using namespace llvm;

namespace zo::abi {

// Writes Key as an array with one {name, type} object per field, in vector order; the type is
// written by name through F.Ty, and an empty vector gives an empty array.
static void writeFields(json::OStream &J, StringRef Key, const std::vector<Field> &Fields) {
  J.attributeArray(Key, [&] {
    for (const Field &F : Fields)
      J.object([&] {
        J.attribute("name", F.Name);
        J.attribute("type", F.Ty->Name);
      });
  });
}

// Emits one JSON object indented by two spaces, with keys in a fixed order: version, message,
// actions, structs, tables, then events only from version 2 on.
void writeInterface(raw_ostream &OS, const Interface &Iface) {
  json::OStream J(OS, /*IndentSize=*/2);
  J.object([&] {
    J.attribute("version", Iface.Version);
    // fixUTF8 turns invalid UTF-8 in the message into valid text, so the stream is never handed
    // malformed bytes; the other names are written as they are.
    J.attribute("message", json::fixUTF8(Iface.Message));
    J.attributeArray("actions", [&] {
      for (const Action &A : Iface.Actions)
        J.object([&] {
          J.attribute("name", A.Name);
          writeFields(J, "params", A.Params);
          J.attribute("result", A.Result->Name);
        });
    });
    J.attributeArray("structs", [&] {
      for (const auto &S : Iface.Structs)
        J.object([&] {
          J.attribute("name", S->Name);
          writeFields(J, "fields", S->Fields);
        });
    });
    J.attributeArray("tables", [&] {
      for (const Table &T : Iface.Tables)
        J.object([&] {
          J.attribute("name", T.Name);
          J.attribute("key", T.Key->Name);
          J.attribute("value", T.Value->Name);
        });
    });
    // Version 1 has no events.
    if (Iface.Version >= 2)
      J.attributeArray("events", [&] {
        for (const Event &E : Iface.Events)
          J.object([&] {
            J.attribute("name", E.Name);
            J.attributeArray("fields", [&] {
              // An event's fields are bare type names, not the name and type objects that structs
              // and action params get.
              for (const Type *F : E.Fields)
                J.value(F->Name);
            });
          });
      });
  });
  // json::OStream ends no line itself, so the file gets its final newline here.
  OS << '\n';
}

} // namespace zo::abi
