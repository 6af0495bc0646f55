//===- Keys.h - Table keys in the ordered key encoding ---------------------===//
//
// The SDK stores a table's entry under the table's name, a colon and the
// key.  Contracts described by a version-2 interface write the key in the
// ordered key encoding of <corvane/actions.hpp>, whose bytes order as the
// keys do; version-1 contracts wrote it in the wire encoding.  These
// convert one key between the two, given its type.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_ABI_KEYS_H
#define ZO_ABI_KEYS_H

#include "Interface.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <string>

namespace zo::abi {

/// One value of \p T in the wire encoding, written in the ordered key
/// encoding.  Fails when \p Wire is not exactly one such value.
llvm::Expected<std::string> orderedKey(const Type &T, llvm::StringRef Wire);

/// One value of \p T in the ordered key encoding, written in the wire
/// encoding.  Fails when \p Key is not exactly one such value.
llvm::Expected<std::string> wireKey(const Type &T, llvm::StringRef Key);

/// "balances:": what the storage keys of a table begin with.
std::string tablePrefix(const Table &Tbl);

/// The storage key of the wire-encoded key \p Wire in \p Tbl, as the SDK
/// of \p Iface's format version builds it.
llvm::Expected<std::string> tableKey(const Interface &Iface, const Table &Tbl,
                                     llvm::StringRef Wire);

/// The wire-encoded key of the storage key \p StorageKey, which begins with
/// \p Tbl's prefix.
llvm::Expected<std::string> keyOfEntry(const Interface &Iface, const Table &Tbl,
                                       llvm::StringRef StorageKey);

} // namespace zo::abi

#endif
