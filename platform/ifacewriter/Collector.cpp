//===- Collector.cpp - The contract interface of a translation unit --------===//
//
// The rules here mirror what <corvane/actions.hpp> can encode: a type
// accepted here must be one the SDK's codec handles, and the other way
// round, or the description would promise calls that the contract cannot
// decode.  Both take their limits and the action-name rules from
// <corvane/detail/rules.hpp>; the types described here are read back
// through the interface model's own grammar, and the wire-format vectors
// of the tests hold the two codecs to one encoding.
//
//===----------------------------------------------------------------------===//

#include "Collector.h"
#include "Escape.h"

#include "clang/AST/ASTContext.h"
#include "clang/AST/DeclCXX.h"
#include "clang/AST/DeclTemplate.h"
#include "clang/AST/Expr.h"
#include "clang/AST/ExprCXX.h"
#include "clang/AST/RecursiveASTVisitor.h"
#include "clang/Basic/CharInfo.h"
#include "clang/Basic/Diagnostic.h"
#include "clang/Basic/SourceManager.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/Optional.h"
#include "llvm/ADT/StringSet.h"

#include <map>

using namespace clang;
using namespace llvm;

namespace ifacewriter {
namespace {

// The declarations as they are described, with types in the grammar's
// spelling; finish() reads them into the interface model.
struct Field {
  std::string Name;
  std::string Type;
};

// Params keep the declaration's order. Their names stay empty until finish() takes them from the
// definition. Result may be "void", which no other slot allows.
struct Action {
  std::string Name;
  std::vector<Field> Params;
  std::string Result;
};

struct Struct {
  std::string Name;
  std::vector<Field> Fields;
};

struct Table {
  std::string Name;
  std::string Key;
  std::string Value;
};

// Event fields are types only, without names, in template argument order.
struct Event {
  std::string Name;
  std::vector<std::string> Fields;
};

// The SDK's limit on struct fields, so that a struct accepted here is one the SDK's codec can
// encode.
constexpr unsigned MaxStructFields = zo::abi::MaxStructFields;

//===----------------------------------------------------------------------===//
// Declarations of the SDK.
//===----------------------------------------------------------------------===//

/// Whether D is declared directly in the top-level namespace corvane.
bool isInCorvane(const Decl *D) {
  // Only a namespace directly under the translation unit counts, so outer::corvane is refused.
  // getRedeclContext lets a corvane inside a linkage specification such as extern "C++" { ... }
  // still count.
  const auto *NS = dyn_cast<NamespaceDecl>(D->getDeclContext());
  return NS && NS->getName() == "corvane" &&
         NS->getParent()->getRedeclContext()->isTranslationUnit();
}

bool isDispatcher(const FunctionDecl *FD) {
  // Only a specialization of the function template corvane::dispatch qualifies; a non-template
  // function of that name has no primary template and is refused.
  return FD && FD->getPrimaryTemplate() && FD->getName() == "dispatch" && isInCorvane(FD);
}

/// The specialization of the SDK's corvane::Name (table or event) that T
/// is, if it is one.
const ClassTemplateSpecializationDecl *asSdkClass(QualType T, StringRef Name) {
  // The canonical type sees through typedefs and aliases, so an alias of corvane::table<K, V> is
  // still recognised as a table.
  const auto *Spec =
      dyn_cast_or_null<ClassTemplateSpecializationDecl>(T.getCanonicalType()->getAsCXXRecordDecl());
  if (!Spec || Spec->getName() != Name || !isInCorvane(Spec))
    return nullptr;
  return Spec;
}

const ClassTemplateSpecializationDecl *asTable(QualType T) { return asSdkClass(T, "table"); }
const ClassTemplateSpecializationDecl *asEvent(QualType T) { return asSdkClass(T, "event"); }

/// The names of an action list as CORVANE_ACTIONS spells it, cut as the
/// SDK cuts them.
SmallVector<StringRef, 8> actionNames(StringRef List) {
  // The SDK's own splitter cuts the list, so the count and spelling of names agree with what the
  // contract registers. The index the callback receives is not used.
  SmallVector<StringRef, 8> Names;
  // The StringRefs pushed below point into List's storage, which must outlive the result.
  std::string_view Whole(List.data(), List.size());
  corvane::detail::split_action_names(Whole, [&](size_t, std::string_view Name) {
    Names.push_back(StringRef(Name.data(), Name.size()));
  });
  return Names;
}

const clang::StringLiteral *asNarrowLiteral(const Expr *E) {
  // Parentheses and implicit casts are peeled first. A null E yields null rather than being
  // dereferenced.
  const auto *Literal =
      dyn_cast_or_null<clang::StringLiteral>(E ? E->IgnoreParenImpCasts() : nullptr);
  // Only literals of one-byte characters pass, so L, u and U literals are refused.
  if (!Literal || Literal->getCharByteWidth() != 1)
    return nullptr;
  return Literal;
}

//===----------------------------------------------------------------------===//
// Types.
//===----------------------------------------------------------------------===//

/// Why a type cannot be encoded, and where the declaration that shows it is
/// when that is not the use being reported.
struct Problem {
  // Nested failures prefix Reason on the way out, e.g. "vector element: field 'x' of 'S':
  // floating-point numbers are not supported".
  std::string Reason;
  // Where stays invalid unless a struct field or a clashing struct declaration explains the
  // failure. The innermost field to fail sets it first and outer levels keep it.
  SourceLocation Where;
  std::string WhereNote;
};

class TypeDescriber {
public:
  explicit TypeDescriber(ASTContext &Ctx) : Ctx(Ctx) {}

  /// The wire type of T, or None with P saying why there is none.
  Optional<std::string> describe(QualType T, Problem &P);

  /// std::string_view, which actions may take (decoded into a string that
  /// outlives the call) but nothing may hold.
  bool isStringView(QualType T) const {
    const ClassTemplateSpecializationDecl *Spec = stdSpecialization(T, "basic_string_view");
    // Only std::basic_string_view<char> qualifies; a string_view of another character type goes
    // through describe() and is refused there.
    return Spec && !typeArg(Spec, 0).isNull() && Ctx.hasSameType(typeArg(Spec, 0), Ctx.CharTy);
  }

  std::vector<Struct> structs() const {
    // Structs is a std::map keyed by name, so the result comes out sorted by struct name.
    std::vector<Struct> Sorted;
    for (const auto &Entry : Structs)
      Sorted.push_back(Entry.second);
    return Sorted;
  }

private:
  static const ClassTemplateSpecializationDecl *stdSpecialization(QualType T, StringRef Name) {
    const auto *Spec = dyn_cast_or_null<ClassTemplateSpecializationDecl>(
        T.getCanonicalType()->getAsCXXRecordDecl());
    // Only templates declared in namespace std count; a user class named vector is treated as a
    // plain struct.
    if (!Spec || !Spec->isInStdNamespace() || Spec->getName() != Name)
      return nullptr;
    return Spec;
  }

  /// The I-th template argument of Spec when it is a type, else null.
  static QualType typeArg(const ClassTemplateSpecializationDecl *Spec, unsigned I) {
    const TemplateArgumentList &Args = Spec->getTemplateArgs();
    // A missing or non-type argument gives a null QualType, which callers test before use.
    if (I >= Args.size() || Args[I].getKind() != TemplateArgument::Type)
      return QualType();
    return Args[I].getAsType();
  }

  /// Whether T is std::Name<Args...>.
  bool isStd(QualType T, StringRef Name, ArrayRef<QualType> Args) const {
    const ClassTemplateSpecializationDecl *Spec = stdSpecialization(T, Name);
    // The argument count must match exactly, e.g. isStd(A, "allocator", {char}) holds for
    // std::allocator<char> and nothing wider.
    if (!Spec || Spec->getTemplateArgs().size() != Args.size())
      return false;
    for (unsigned I = 0; I < Args.size(); ++I) {
      const TemplateArgument &Arg = Spec->getTemplateArgs()[I];
      // hasSameType compares canonical types, so aliases of the expected type also match.
      if (Arg.getKind() != TemplateArgument::Type || !Ctx.hasSameType(Arg.getAsType(), Args[I]))
        return false;
    }
    return true;
  }

  Optional<std::string> describeBuiltin(const BuiltinType *BT, QualType T, Problem &P);
  Optional<std::string> describeStd(const ClassTemplateSpecializationDecl *Spec, Problem &P);
  Optional<std::string> describeStruct(const CXXRecordDecl *RD, Problem &P);

  ASTContext &Ctx;
  /// The structs described or being described, so that a struct that
  /// contains itself through a vector ends.
  DenseMap<const CXXRecordDecl *, std::string> Named;
  // Guards against two distinct definitions sharing one name, which the interface could not tell
  // apart.
  std::map<std::string, const CXXRecordDecl *> ByName;
  // Only structs whose every field was described end up here.
  std::map<std::string, Struct> Structs;
};

Optional<std::string> TypeDescriber::describe(QualType T, Problem &P) {
  // Canonicalising first lets typedefs reach the checks below as the types they stand for.
  // Volatile is tested before the qualifiers are dropped, so const alone is allowed through.
  T = T.getCanonicalType();
  if (T.isVolatileQualified()) {
    P.Reason = "volatile types are not supported";
    return None;
  }
  T = T.getUnqualifiedType();
  // References reach here only from nested positions; checkAction strips an accepted const
  // reference before calling describe().
  if (T->isReferenceType()) {
    P.Reason = "references are only allowed as const action parameters";
    return None;
  }
  // Builtins are tested before the pointer and array checks; those types are never builtins, so
  // the order does not change any outcome.
  if (const auto *BT = T->getAs<BuiltinType>())
    return describeBuiltin(BT, T, P);
  if (T->isEnumeralType()) {
    P.Reason = "enumerations are not supported; use an integer type";
    return None;
  }
  if (T->isAnyPointerType() || T->isMemberPointerType()) {
    P.Reason = "pointers are not supported";
    return None;
  }
  if (T->isArrayType()) {
    P.Reason = "arrays are not supported; use std::vector";
    return None;
  }
  const CXXRecordDecl *RD = T->getAsCXXRecordDecl();
  if (!RD) {
    P.Reason = "this kind of type is not supported";
    return None;
  }
  // Any std class that is not a template specialization, such as std::nullptr_t's wrappers or
  // std::byte-like classes, is refused here.
  if (RD->isInStdNamespace()) {
    if (const auto *Spec = dyn_cast<ClassTemplateSpecializationDecl>(RD))
      return describeStd(Spec, P);
    P.Reason = "of the standard library only std::string, std::vector and std::map are supported";
    return None;
  }
  // Everything left is a user record, checked and named by describeStruct().
  return describeStruct(RD, P);
}

Optional<std::string> TypeDescriber::describeBuiltin(const BuiltinType *BT, QualType T,
                                                     Problem &P) {
  switch (BT->getKind()) {
  case BuiltinType::Bool:
    return std::string("bool");
  case BuiltinType::Char_S:
  case BuiltinType::Char_U:
    P.Reason = "plain char has no fixed signedness; use int8_t, uint8_t or std::string";
    return None;
  case BuiltinType::SChar:
  case BuiltinType::UChar:
  case BuiltinType::Short:
  case BuiltinType::UShort:
  case BuiltinType::Int:
  case BuiltinType::UInt:
  case BuiltinType::Long:
  case BuiltinType::ULong:
  case BuiltinType::LongLong:
  case BuiltinType::ULongLong: {
    // The width comes from the target rather than the keyword. With a 32-bit int and 64-bit long,
    // int gives "int32" and unsigned long gives "uint64"; signed char gives "int8".
    uint64_t Width = Ctx.getTypeSize(T);
    if (Width > 64) {
      P.Reason = "integers wider than 64 bits are not supported";
      return None;
    }
    // Signedness is read from the type, so the result is "int" or "uint" followed by the bit
    // count.
    return (T->isSignedIntegerType() ? "int" : "uint") + std::to_string(Width);
  }
  case BuiltinType::Int128:
  case BuiltinType::UInt128:
    P.Reason = "integers wider than 64 bits are not supported";
    return None;
  case BuiltinType::WChar_S:
  case BuiltinType::WChar_U:
  case BuiltinType::Char8:
  case BuiltinType::Char16:
  case BuiltinType::Char32:
    P.Reason = "character types are not supported; use std::string or an integer type";
    return None;
  case BuiltinType::Void:
    P.Reason = "void is only allowed as an action's result";
    return None;
  default:
    break;
  }
  // Float, double and long double end here as floating point. Every other builtin, such as
  // nullptr_t, gets the generic reason.
  P.Reason = BT->isFloatingPoint() ? "floating-point numbers are not supported"
                                   : "this kind of type is not supported";
  return None;
}

Optional<std::string> TypeDescriber::describeStd(const ClassTemplateSpecializationDecl *Spec,
                                                 Problem &P) {
  auto arg = [&](unsigned I) { return typeArg(Spec, I); };
  StringRef Name = Spec->getName();
  QualType Char = Ctx.CharTy;

  if (Name == "basic_string") {
    QualType Element = arg(0), Traits = arg(1), Alloc = arg(2);
    // Only std::basic_string<char, std::char_traits<char>, std::allocator<char>> is std::string.
    // Any other traits or allocator falls through to the error.
    if (!Element.isNull() && Ctx.hasSameType(Element, Char) && !Traits.isNull() &&
        !Alloc.isNull() && isStd(Traits, "char_traits", {Char}) &&
        isStd(Alloc, "allocator", {Char}))
      return std::string("string");
    P.Reason = "of the string types only std::string is supported";
    return None;
  }
  if (Name == "basic_string_view") {
    P.Reason = "std::string_view is only allowed as an action parameter; use std::string";
    return None;
  }
  if (Name == "vector") {
    QualType Element = arg(0), Alloc = arg(1);
    // The allocator must be the default std::allocator of the element itself.
    if (Element.isNull() || Alloc.isNull() || !isStd(Alloc, "allocator", {Element})) {
      P.Reason = "vectors with their own allocator are not supported";
      return None;
    }
    // Recursion with the same P, so the element's reason is kept and then prefixed.
    Optional<std::string> ElementType = describe(Element, P);
    if (!ElementType) {
      P.Reason = "vector element: " + P.Reason;
      return None;
    }
    return "vector<" + *ElementType + ">";
  }
  if (Name == "map") {
    QualType Key = arg(0), Value = arg(1), Less = arg(2), Alloc = arg(3);
    // Only std::less of the key type is accepted as the ordering.
    if (Key.isNull() || Value.isNull() || Less.isNull() || Alloc.isNull() ||
        !isStd(Less, "less", {Key})) {
      P.Reason = "maps with their own ordering are not supported";
      return None;
    }
    const ClassTemplateSpecializationDecl *Allocator = stdSpecialization(Alloc, "allocator");
    QualType Entry = Allocator ? typeArg(Allocator, 0) : QualType();
    // The default allocator of std::map<K, V> is std::allocator<std::pair<const K, V>>, hence the
    // key's withConst() in the expected pair.
    if (Entry.isNull() || !isStd(Entry, "pair", {Key.withConst(), Value})) {
      P.Reason = "maps with their own allocator are not supported";
      return None;
    }
    Optional<std::string> KeyType = describe(Key, P);
    if (!KeyType) {
      P.Reason = "map key: " + P.Reason;
      return None;
    }
    // Keys are judged by their grammar spelling: "bool", "string" and the "int"/"uint" widths
    // pass. A vector or a struct as key is refused.
    if (*KeyType != "bool" && *KeyType != "string" && !StringRef(*KeyType).startswith("int") &&
        !StringRef(*KeyType).startswith("uint")) {
      P.Reason = "map keys must be bool, integers or std::string";
      return None;
    }
    Optional<std::string> ValueType = describe(Value, P);
    if (!ValueType) {
      P.Reason = "map value: " + P.Reason;
      return None;
    }
    // No space follows the comma, e.g. std::map<std::string, bool> gives "map<string,bool>".
    return "map<" + *KeyType + "," + *ValueType + ">";
  }
  P.Reason = "of the standard library only std::string, std::vector and std::map are supported";
  return None;
}

Optional<std::string> TypeDescriber::describeStruct(const CXXRecordDecl *RD, Problem &P) {
  if (RD->isUnion()) {
    P.Reason = "unions are not supported";
    return None;
  }
  if (RD->isLambda()) {
    P.Reason = "lambdas are not supported";
    return None;
  }
  // All later checks work on the definition, so a struct only forward-declared at its use is still
  // judged by its full body.
  const CXXRecordDecl *Def = RD->getDefinition();
  if (!Def) {
    P.Reason = "the type is incomplete";
    return None;
  }
  // An already-described struct, or one still being described further up the recursion, returns
  // its name at once. This is what ends struct S { std::vector<S> v; }.
  auto Found = Named.find(Def);
  if (Found != Named.end())
    return Found->second;

  if (isa<ClassTemplateSpecializationDecl>(Def)) {
    P.Reason = "class template specializations are not supported; use a plain struct";
    return None;
  }
  if (Def->isPolymorphic()) {
    P.Reason = "the struct has virtual functions";
    return None;
  }
  if (Def->getNumBases() != 0) {
    P.Reason = "the struct has base classes";
    return None;
  }
  std::string Name;
  // An anonymous struct named only through a typedef, as in typedef struct { ... } P, takes the
  // typedef's name.
  if (Def->getIdentifier())
    Name = Def->getName().str();
  else if (const TypedefNameDecl *Typedef = Def->getTypedefNameForAnonDecl())
    Name = Typedef->getName().str();
  if (Name.empty()) {
    P.Reason = "unnamed structs are not supported";
    return None;
  }

  unsigned Count = 0;
  // This first pass checks only the shape of each field and counts them, without describing any
  // field type.
  for (const FieldDecl *F : Def->fields()) {
    ++Count;
    auto fail = [&](const std::string &Why) {
      P.Reason = "field '" + F->getNameAsString() + "' " + Why;
      // An earlier Where is left alone, so the innermost declaration stays the one shown.
      if (P.Where.isInvalid()) {
        P.Where = F->getLocation();
        P.WhereNote = "field '" + F->getNameAsString() + "' of '" + Name + "' declared here";
      }
      return None;
    };
    if (F->getAccess() != AS_public)
      return fail("is not public");
    if (F->isBitField())
      return fail("is a bit-field");
    if (F->isAnonymousStructOrUnion())
      return fail("is an anonymous struct or union");
    // A const field could not be assigned when the struct is decoded.
    if (F->getType().isConstQualified())
      return fail("is const and could not be decoded");
  }
  // Aggregate is tested after the field loop, so a private field reports its own reason rather
  // than this one.
  if (!Def->isAggregate()) {
    P.Reason = "the struct is not an aggregate (it has user-provided constructors)";
    return None;
  }
  if (Count == 0) {
    P.Reason = "the struct has no fields";
    return None;
  }
  if (Count > MaxStructFields) {
    P.Reason = "the struct has " + std::to_string(Count) + " fields; at most " +
               std::to_string(MaxStructFields) + " are supported";
    return None;
  }

  auto Owner = ByName.find(Name);
  // The same definition found again is not a clash; only a different definition with the same name
  // is.
  if (Owner != ByName.end() && Owner->second != Def) {
    P.Reason = "another struct named '" + Name + "' is already part of the interface";
    // Where is overwritten here even if already set, because the other struct is the declaration
    // that explains this failure.
    P.Where = Owner->second->getLocation();
    P.WhereNote = "the other struct '" + Name + "' is declared here";
    return None;
  }

  // Named before its fields are described: a field may lead back to it.
  Named[Def] = Name;
  Struct S;
  S.Name = Name;
  for (const FieldDecl *F : Def->fields()) {
    Optional<std::string> Type = describe(F->getType(), P);
    if (!Type) {
      // The entry is removed so a later use describes the struct again and reports its fault anew,
      // instead of getting a name for a struct that was never recorded.
      Named.erase(Def);
      P.Reason = "field '" + F->getNameAsString() + "' of '" + Name + "': " + P.Reason;
      if (P.Where.isInvalid()) {
        P.Where = F->getLocation();
        P.WhereNote = "field '" + F->getNameAsString() + "' of '" + Name + "' declared here";
      }
      return None;
    }
    S.Fields.push_back({F->getNameAsString(), *Type});
  }
  // Recording the struct only after all its fields succeeded keeps Structs free of half-described
  // entries.
  ByName[Name] = Def;
  Structs[Name] = std::move(S);
  return Name;
}

//===----------------------------------------------------------------------===//
// Declarations.
//===----------------------------------------------------------------------===//

class Finder : public RecursiveASTVisitor<Finder> {
public:
  // Dispatches are the action-list calls, Tables the variables of corvane::table type, Events
  // those of corvane::event type.
  std::vector<const CallExpr *> Dispatches;
  std::vector<const VarDecl *> Tables;
  std::vector<const VarDecl *> Events;

  bool VisitCallExpr(CallExpr *E) {
    // Dependent calls are skipped, since their template arguments are not yet known.
    if (!E->isInstantiationDependent() && isDispatcher(E->getDirectCallee()))
      Dispatches.push_back(E);
    return true;
  }

  bool VisitVarDecl(VarDecl *VD) {
    // Parameters, invalid or dependent variables, and declarations that are not definitions (such
    // as extern ones) are skipped, so each variable is checked once, at its definition.
    if (isa<ParmVarDecl>(VD) || VD->isInvalidDecl() || VD->getDeclContext()->isDependentContext() ||
        VD->getType()->isDependentType() ||
        VD->isThisDeclarationADefinition() == VarDecl::DeclarationOnly)
      return true;
    // A variable is listed as a table or as an event, never as both.
    if (asTable(VD->getType()))
      Tables.push_back(VD);
    else if (asEvent(VD->getType()))
      Events.push_back(VD);
    return true;
  }
};

/// The name a table or event variable is initialized with, or null when it
/// copies another (that one is listed where it is declared).
const clang::StringLiteral *declaredName(const VarDecl *VD, bool &IsCopy) {
  // IsCopy is set on every path, so callers may read it without initialising it.
  IsCopy = false;
  const Expr *Init = VD->getInit();
  while (Init) {
    // Implicit nodes and functional casts are peeled in a loop until the construction itself
    // appears, e.g. for corvane::table<K, V> t = corvane::table<K, V>("name").
    Init = Init->IgnoreImplicit();
    if (const auto *Cast = dyn_cast<CXXFunctionalCastExpr>(Init)) {
      Init = Cast->getSubExpr();
      continue;
    }
    const auto *Construct = dyn_cast<CXXConstructExpr>(Init);
    if (!Construct || Construct->getNumArgs() == 0)
      return nullptr;
    // A table or event copied or moved from another takes that one's name, so it is not reported
    // as having none.
    if (Construct->getConstructor()->isCopyOrMoveConstructor()) {
      IsCopy = true;
      return nullptr;
    }
    // The name is the constructor's first argument and must be a narrow string literal; otherwise
    // null is returned.
    return asNarrowLiteral(Construct->getArg(0));
  }
  return nullptr;
}

} // namespace

struct Collector::State {
  // Every call to check() shares this state, so duplicates across declarations are caught and
  // finish() sees everything collected.
  explicit State(ASTContext &Ctx) : Ctx(Ctx), Diags(Ctx.getDiagnostics()), Types(Ctx) {}

  // Every error sets Failed, which failed() reports; notes alone never do.
  void error(SourceLocation Loc, const Twine &Text) {
    Diags.Report(Loc, Diags.getCustomDiagID(DiagnosticsEngine::Error, "%0")) << Text.str();
    Failed = true;
  }
  void note(SourceLocation Loc, const Twine &Text) {
    Diags.Report(Loc, Diags.getCustomDiagID(DiagnosticsEngine::Note, "%0")) << Text.str();
  }

  /// "USE has unsupported type 'T': REASON", with a note at the declaration
  /// that the reason is about.
  void unsupported(SourceLocation Loc, const Twine &Use, QualType T, const Problem &P) {
    unsigned ID = Diags.getCustomDiagID(DiagnosticsEngine::Error, "%0 has unsupported type %1: %2");
    // Clang formats the QualType argument itself, quotes included.
    Diags.Report(Loc, ID) << Use.str() << T << P.Reason;
    Failed = true;
    if (P.Where.isValid())
      note(P.Where, P.WhereNote);
  }

  void checkActions(const CallExpr *Call);
  void checkAction(const FunctionDecl *FD, StringRef Name, SourceLocation ListLoc);
  void checkTable(const VarDecl *VD);
  void checkEvent(const VarDecl *VD);
  /// The name a table or event (Kind) is declared with; none for a copy of
  /// another, which is listed where that one is declared, and for a name
  /// that is reported as wrong.
  Optional<std::string> nameOf(const VarDecl *VD, StringRef Kind);

  struct ListedAction {
    const FunctionDecl *Decl;
    Action Described; // parameter names are filled in at the end
  };
  struct DeclaredTable {
    const VarDecl *Decl;
    Table Described;
  };
  struct DeclaredEvent {
    const VarDecl *Decl;
    Event Described;
  };

  ASTContext &Ctx;
  DiagnosticsEngine &Diags;
  TypeDescriber Types;
  // The first action-list call seen. Later ones are reported against it.
  const CallExpr *List = nullptr;
  // Actions stay in the order the list gives them.
  std::vector<ListedAction> Actions;
  // Tables and events are keyed by declared name, so finish() emits them in name order and a
  // redeclaration finds its first declaration.
  std::map<std::string, DeclaredTable> Tables;
  std::map<std::string, DeclaredEvent> Events;
  bool Failed = false;
};

void Collector::State::checkActions(const CallExpr *Call) {
  SourceLocation Loc = Call->getBeginLoc();
  // The SDK's macro passes the stringised names first; a missing argument or a non-literal is
  // refused.
  const clang::StringLiteral *Names =
      Call->getNumArgs() > 0 ? asNarrowLiteral(Call->getArg(0)) : nullptr;
  if (!Names) {
    error(Loc, "the action list's names must be a string literal, as CORVANE_ACTIONS writes them");
    return;
  }
  SmallVector<StringRef, 8> Split = actionNames(Names->getString());

  SmallVector<const TemplateArgument *, 8> Listed;
  // The list's functions arrive as the callee's template arguments, possibly inside a pack.
  // Flattening gives one entry per listed function, in order.
  for (const TemplateArgument &Arg :
       Call->getDirectCallee()->getTemplateSpecializationArgs()->asArray()) {
    if (Arg.getKind() != TemplateArgument::Pack) {
      Listed.push_back(&Arg);
      continue;
    }
    for (const TemplateArgument &Element : Arg.pack_elements())
      Listed.push_back(&Element);
  }
  // Names and functions are matched by position, so their counts must agree before any pairing is
  // made.
  if (Split.size() != Listed.size()) {
    // CORVANE_ACTIONS's static_assert has said so already.
    if (!Diags.hasErrorOccurred())
      error(Loc, "the action list names " + Twine(Split.size()) + " actions but has " +
                     Twine(Listed.size()) + "; list functions by their plain names");
    Failed = true;
    return;
  }

  StringSet<> Seen;
  for (unsigned I = 0; I < Listed.size(); ++I) {
    StringRef Name = Split[I];
    // Only a declaration argument naming a function is accepted. A non-static member function is
    // refused, since it could not be called without an object.
    const FunctionDecl *FD = Listed[I]->getKind() == TemplateArgument::Declaration
                                 ? dyn_cast<FunctionDecl>(Listed[I]->getAsDecl())
                                 : nullptr;
    const auto *Method = dyn_cast_or_null<CXXMethodDecl>(FD);
    if (!FD || (Method && !Method->isStatic())) {
      // The 1-based position identifies the entry, e.g. the second entry is "action 2".
      error(Loc, "action " + Twine(I + 1) + " ('" + zo::escaped(Name) + "') is not a function");
      continue;
    }
    if (!corvane::detail::is_identifier(std::string_view(Name.data(), Name.size()))) {
      error(Loc, "action name '" + zo::escaped(Name) +
                     "' is not an identifier; list functions by their "
                     "plain names");
      continue;
    }
    // Duplicates are caught by name after the identifier check, so a malformed name is reported
    // once, for its form.
    if (!Seen.insert(Name).second) {
      error(Loc, "action '" + Name + "' is listed twice");
      continue;
    }
    // Each listed function is described only after its name passes every check above.
    checkAction(FD, Name, Loc);
  }
}

void Collector::State::checkAction(const FunctionDecl *FD, StringRef Name, SourceLocation ListLoc) {
  // All parameters and the result are checked so every fault is reported. The action is kept only
  // if none failed.
  ListedAction Entry{FD, {}};
  Action &A = Entry.Described;
  A.Name = Name.str();
  bool Good = true;
  if (FD->isVariadic()) {
    error(FD->getLocation(), "action '" + Name + "' is variadic");
    note(ListLoc, "listed as an action here");
    Good = false;
  }

  for (const ParmVarDecl *Param : FD->parameters()) {
    // Implicit or unnamed parameters may lack a location; the function's location is used then.
    SourceLocation Loc = Param->getLocation().isValid() ? Param->getLocation() : FD->getLocation();
    // An unnamed parameter is numbered from 1 by its position, e.g. the third is "parameter 3".
    std::string Use = Param->getName().empty()
                          ? "parameter " + std::to_string(Param->getFunctionScopeIndex() + 1)
                          : "parameter '" + Param->getNameAsString() + "'";
    Use += " of action '" + A.Name + "'";
    // getOriginalType keeps the type as written, before array or function parameters decay to
    // pointers, so the reason matches the source.
    QualType Written = Param->getOriginalType();
    QualType T = Written;
    Problem P;
    if (const auto *Ref = T->getAs<ReferenceType>()) {
      QualType Pointee = Ref->getPointeeType();
      // Only const T& is accepted. An rvalue reference, a non-const lvalue reference or a volatile
      // const reference is refused.
      if (T->isRValueReferenceType() || !Pointee.isConstQualified() ||
          Pointee.isVolatileQualified()) {
        P.Reason = "non-const references are not supported; take a value or a const reference";
        unsupported(Loc, Use, Written, P);
        Good = false;
        continue;
      }
      T = Pointee;
    }
    Optional<std::string> Type =
        Types.isStringView(T) ? Optional<std::string>("string") : Types.describe(T, P);
    if (!Type) {
      unsupported(Loc, Use, Written, P);
      Good = false;
      continue;
    }
    // The name is left empty for finish(), which takes it from the definition.
    A.Params.push_back({std::string(), *Type});
  }

  QualType Result = FD->getReturnType();
  SourceLocation ResultLoc = FD->getReturnTypeSourceRange().getBegin();
  if (ResultLoc.isInvalid())
    ResultLoc = FD->getLocation();
  std::string Use = "result of action '" + A.Name + "'";
  Problem P;
  // void and references are tested before describe(), which would refuse void and give a reference
  // the wrong reason.
  if (Result->isVoidType()) {
    A.Result = "void";
  } else if (Result->isReferenceType()) {
    P.Reason = "actions return values, not references";
    unsupported(ResultLoc, Use, Result, P);
    Good = false;
  } else if (Optional<std::string> Type = Types.describe(Result, P)) {
    A.Result = *Type;
  } else {
    unsupported(ResultLoc, Use, Result, P);
    Good = false;
  }
  if (Good)
    Actions.push_back(std::move(Entry));
}

Optional<std::string> Collector::State::nameOf(const VarDecl *VD, StringRef Kind) {
  // Errors for a table or event are reported at the variable's own location.
  SourceLocation Loc = VD->getLocation();
  bool IsCopy;
  const clang::StringLiteral *Literal = declaredName(VD, IsCopy);
  // A copy is skipped silently; its source is listed where it is declared.
  if (IsCopy)
    return None;
  if (!Literal) {
    error(Loc,
          Kind + " '" + VD->getName() + "' must be initialized with its name as a string literal");
    return None;
  }
  std::string Name = Literal->getString().str();
  // The SDK's identifier rule is used, so names accepted here are the ones the contract accepts.
  if (!corvane::detail::is_identifier(Name)) {
    error(Loc, Kind + " name '" + zo::escaped(Name) + "' is not an identifier");
    return None;
  }
  return Name;
}

void Collector::State::checkTable(const VarDecl *VD) {
  SourceLocation Loc = VD->getLocation();
  Optional<std::string> Name = nameOf(VD, "table");
  if (!Name)
    return;
  Table T;
  T.Name = *Name;

  // Key and value are the first two template arguments of the table specialization.
  const TemplateArgumentList &Args = asTable(VD->getType())->getTemplateArgs();
  QualType KeyType = Args[0].getAsType(), ValueType = Args[1].getAsType();
  Problem P;
  Optional<std::string> Key = Types.describe(KeyType, P);
  if (!Key) {
    unsupported(Loc, "key of table '" + T.Name + "'", KeyType, P);
    return;
  }
  // P is reset so a Where left by the key cannot be shown for the value.
  P = Problem();
  Optional<std::string> Value = Types.describe(ValueType, P);
  if (!Value) {
    unsupported(Loc, "value of table '" + T.Name + "'", ValueType, P);
    return;
  }
  T.Key = *Key;
  T.Value = *Value;

  // A second declaration with the same name and the same types is accepted and adds nothing; only
  // differing types are an error.
  auto Found = Tables.find(T.Name);
  if (Found == Tables.end()) {
    Tables.emplace(T.Name, DeclaredTable{VD, T});
    return;
  }
  const Table &Other = Found->second.Described;
  if (Other.Key != T.Key || Other.Value != T.Value) {
    error(Loc, "table '" + T.Name + "' is declared again with other types");
    note(Found->second.Decl->getLocation(), "the first declaration is here");
  }
}

void Collector::State::checkEvent(const VarDecl *VD) {
  SourceLocation Loc = VD->getLocation();
  Optional<std::string> Name = nameOf(VD, "event");
  if (!Name)
    return;
  Event E;
  E.Name = *Name;

  SmallVector<QualType, 8> FieldTypes;
  // Event fields may arrive as a pack, so packs are flattened into one list of types.
  for (const TemplateArgument &Arg : asEvent(VD->getType())->getTemplateArgs().asArray()) {
    if (Arg.getKind() == TemplateArgument::Pack) {
      for (const TemplateArgument &Element : Arg.pack_elements())
        FieldTypes.push_back(Element.getAsType());
      continue;
    }
    FieldTypes.push_back(Arg.getAsType());
  }
  bool Good = true;
  // Every field is checked, so each unsupported field gets its own error before the event is
  // dropped.
  for (size_t Idx = 0; Idx < FieldTypes.size(); ++Idx) {
    Problem P;
    Optional<std::string> Type = Types.describe(FieldTypes[Idx], P);
    if (!Type) {
      unsupported(Loc, "field " + Twine(Idx + 1) + " of event '" + E.Name + "'", FieldTypes[Idx],
                  P);
      Good = false;
      continue;
    }
    E.Fields.push_back(*Type);
  }
  if (!Good)
    return;

  auto Found = Events.find(E.Name);
  if (Found == Events.end()) {
    Events.emplace(E.Name, DeclaredEvent{VD, E});
    return;
  }
  // Fields are compared as spelled types in order, so a redeclaration must match exactly.
  if (Found->second.Described.Fields != E.Fields) {
    error(Loc, "event '" + E.Name + "' is declared again with other fields");
    note(Found->second.Decl->getLocation(), "the first declaration is here");
  }
}

Collector::Collector(ASTContext &Ctx) : S(std::make_unique<State>(Ctx)) {}

Collector::~Collector() = default;

void Collector::check(Decl *D) {
  // The SDK and the libraries declare no actions, tables or events.
  if (D->isInvalidDecl() || S->Ctx.getSourceManager().isInSystemHeader(D->getLocation()))
    return;
  // A fresh Finder per declaration; what it finds accumulates in the shared State.
  Finder F;
  F.TraverseDecl(D);
  for (const CallExpr *Call : F.Dispatches) {
    // Only the first action list is kept. Every later one is reported against it and not checked.
    if (S->List) {
      S->error(Call->getBeginLoc(), "a contract has one action list (CORVANE_ACTIONS)");
      S->note(S->List->getBeginLoc(), "the first action list is here");
      continue;
    }
    S->List = Call;
    S->checkActions(Call);
  }
  // Tables and events are checked after the action list of the same declaration.
  for (const VarDecl *VD : F.Tables)
    S->checkTable(VD);
  for (const VarDecl *VD : F.Events)
    S->checkEvent(VD);
}

bool Collector::failed() const { return S->Failed; }

Description Collector::finish(StringRef Message) {
  Description D;
  // HasActions tells whether a list was seen, even one whose actions were all refused.
  D.HasActions = S->List != nullptr;
  zo::abi::Interface &I = D.Iface;
  I.Message = Message.str();
  // The grammar of the model reads what was described here; a type it
  // refuses is a fault of this plug-in, reported rather than written.
  auto TypeOf = [&](StringRef Text, bool AllowVoid = false) -> const zo::abi::Type * {
    Expected<const zo::abi::Type *> T = I.parseType(Text, AllowVoid);
    if (T)
      return *T;
    S->error(SourceLocation(), "internal error: the interface model refuses type '" + Text +
                                   "': " + toString(T.takeError()));
    return nullptr;
  };
  auto FieldsOf = [&](const std::vector<Field> &Fields) {
    std::vector<zo::abi::Field> Read;
    for (const Field &F : Fields)
      Read.push_back({F.Name, TypeOf(F.Type)});
    return Read;
  };

  // All struct names are added first, and their fields filled in a second pass. A field may name a
  // struct later in the order, or its own struct.
  std::vector<Struct> Structs = S->Types.structs();
  std::vector<zo::abi::StructType *> Added;
  for (const Struct &St : Structs) {
    Expected<zo::abi::StructType *> A = I.addStruct(St.Name);
    if (!A) {
      S->error(SourceLocation(), "internal error: " + toString(A.takeError()));
      // If a struct cannot be added, D is returned with only Message and HasActions set.
      return D;
    }
    Added.push_back(*A);
  }
  for (size_t Idx = 0; Idx < Structs.size(); ++Idx)
    Added[Idx]->Fields = FieldsOf(Structs[Idx].Fields);

  for (State::ListedAction &Entry : S->Actions) {
    // The definition names the parameters as the body uses them.
    const FunctionDecl *FD = Entry.Decl->getDefinition();
    if (!FD)
      FD = Entry.Decl;
    Action &A = Entry.Described;
    for (const ParmVarDecl *Param : FD->parameters()) {
      // Params holds one entry per parameter, since only actions whose every parameter was
      // described are kept, so the index lines up.
      unsigned Index = Param->getFunctionScopeIndex();
      // An unnamed parameter is an error here. Its slot keeps an empty name.
      if (Param->getName().empty())
        S->error(Param->getLocation().isValid() ? Param->getLocation() : FD->getLocation(),
                 "parameter " + Twine(Index + 1) + " of action '" + A.Name +
                     "' has no name; the interface names every parameter");
      else
        A.Params[Index].Name = Param->getNameAsString();
    }
    // Only the result may be void, hence AllowVoid just here.
    I.Actions.push_back({A.Name, FieldsOf(A.Params), TypeOf(A.Result, /*AllowVoid=*/true)});
  }
  for (const auto &Entry : S->Tables) {
    const Table &T = Entry.second.Described;
    I.Tables.push_back({T.Name, TypeOf(T.Key), TypeOf(T.Value)});
  }
  for (const auto &Entry : S->Events) {
    std::vector<const zo::abi::Type *> Fields;
    for (const std::string &F : Entry.second.Described.Fields)
      Fields.push_back(TypeOf(F));
    // Event fields get no names, only their types in order.
    I.Events.push_back({Entry.first, std::move(Fields)});
  }
  return D;
}

} // namespace ifacewriter
