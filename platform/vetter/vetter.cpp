//===- vetter.cpp - The contract security analyzer ------------------------===//
//
// vetter [OPTIONS] --abi X.abi -m X.ll [-f CONFIG] analyses one translation
// unit of a contract, compiled to IR with debug information, from the
// actions its interface description names, and reports what its detectors
// find. zo++ -vetter runs it with -vetterOtherOption's value in front,
// which may be empty.
//
// Exit status: 0 when the analysis ran, whatever it found; 1 when it could
// not run; 2 when --fail-on names a level that a finding reaches.
//
//===----------------------------------------------------------------------===//

#include "Analyzer.h"
#include "AtomicFile.h"
#include "Config.h"
#include "Escape.h"
#include "Files.h"
#include "Interface.h"
#include "Report.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/WithColor.h"
#include "llvm/Support/raw_ostream.h"

#include <set>

using namespace llvm;
using namespace zo::vetter;

namespace {

// Every vetter option is put in this category so that main can hide LLVM's own options from
// --help.
cl::OptionCategory VetterCategory("vetter options");

// Required unless --list-detectors is given; run checks this only after handling that option.
cl::opt<std::string> AbiPath("abi", cl::desc("The contract's interface description (.abi)"),
                             cl::value_desc("file"), cl::cat(VetterCategory));
cl::opt<std::string> ModulePath("m", cl::desc("The translation unit's IR (.ll or .bc), with -g"),
                                cl::value_desc("file"), cl::cat(VetterCategory));
// zo++ passes its -f after the user's options: the first one given wins,
// so a project's configuration overrides the installed one.
cl::list<std::string> ConfigPaths("f",
                                  cl::desc("The flow configuration; the first -f given is used "
                                           "(default: ../etc/corvane_export_flow_config.json "
                                           "beside vetter)"),
                                  cl::value_desc("file"), cl::cat(VetterCategory));

// Selects which writer run calls; Json also receives the module path and Sarif the loaded
// configuration.
enum class Format { Text, Json, Sarif };
cl::opt<Format> ReportFormat("format", cl::desc("The report's format"), cl::init(Format::Text),
                             cl::values(clEnumValN(Format::Text, "text", "compiler-style lines"),
                                        clEnumValN(Format::Json, "json", "JSON"),
                                        clEnumValN(Format::Sarif, "sarif", "SARIF 2.1.0")),
                             cl::cat(VetterCategory));
// The report is written through writeFileAtomically, and a failure to write it makes the exit
// status 1.
cl::opt<std::string> OutputPath("o",
                                cl::desc("Write the report to <file> instead of standard output"),
                                cl::value_desc("file"), cl::cat(VetterCategory));
// Both --detect and --exclude may be given; an id in both is excluded, since enabledDetectors
// applies the exclusion last.
cl::list<std::string> Detect("detect", cl::CommaSeparated,
                             cl::desc("Run only these detectors (comma-separated ids)"),
                             cl::value_desc("id,..."), cl::cat(VetterCategory));
cl::list<std::string> Exclude("exclude", cl::CommaSeparated,
                              cl::desc("Do not run these detectors (comma-separated ids)"),
                              cl::value_desc("id,..."), cl::cat(VetterCategory));
cl::opt<bool> ListDetectors("list-detectors",
                            cl::desc("List the detectors with their severity and exit"),
                            cl::cat(VetterCategory));

// None means no threshold; the other values map one to one onto Severity in run.
enum class FailOn { None, Low, Medium, High };
cl::opt<FailOn>
    FailLevel("fail-on", cl::desc("Exit with 2 when a finding reaches this severity"),
              cl::init(FailOn::None),
              cl::values(clEnumValN(FailOn::None, "none", "never (the default)"),
                         clEnumValN(FailOn::Low, "low", "any finding"),
                         clEnumValN(FailOn::Medium, "medium", "medium or high findings"),
                         clEnumValN(FailOn::High, "high", "high findings")),
              cl::cat(VetterCategory));

Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

// Prefixes the error's message with the escaped path, so each failure names the file it came from.
Error withFile(StringRef Path, Error E) {
  return makeError(zo::escaped(Path) + ": " + toString(std::move(E)));
}

std::string defaultConfigPath(const char *Argv0) {
  // The address of a function in this program lets getMainExecutable find the binary when argv0
  // alone does not, so the default configuration is found beside the installed vetter whatever the
  // working directory.
  std::string Self = sys::fs::getMainExecutable(Argv0, reinterpret_cast<void *>(&makeError));
  SmallString<256> Path(sys::path::parent_path(Self));
  sys::path::append(Path, "..", "etc", "corvane_export_flow_config.json");
  return std::string(Path.str());
}

Expected<Config> loadConfig(StringRef Path) {
  auto Buffer = zo::readRegularFile(Path);
  if (!Buffer)
    return withFile(Path, Buffer.takeError());
  // The parser is given the known detector ids, so errors it reports are tied to this file's path
  // by the wrapping below.
  Expected<Config> C = parseConfig((*Buffer)->getBuffer(), detectorIds());
  if (!C)
    return withFile(Path, C.takeError());
  return C;
}

Expected<std::set<std::string>> enabledDetectors(const Config &C) {
  // Ids are checked before anything is enabled, so a mistyped id is an error rather than a silent
  // no-op.
  for (const std::string &Id : concat<const std::string>(Detect, Exclude))
    if (!findDetector(Id))
      return makeError("unknown detector '" + zo::escaped(Id) + "'; --list-detectors lists them");
  std::set<std::string> Enabled;
  for (const DetectorInfo &D : detectors()) {
    auto Configured = C.Enabled.find(D.Id);
    // Without --detect, a detector runs unless the configuration maps its id to false; an id
    // missing from the configuration counts as on. With --detect, only the listed ids run,
    // whatever the configuration says. For example, --detect=x,y --exclude=y yields {x}.
    bool On = Detect.empty() ? (Configured == C.Enabled.end() || Configured->second)
                             : is_contained(Detect, D.Id);
    if (On && !is_contained(Exclude, D.Id))
      Enabled.insert(D.Id);
  }
  return Enabled;
}

Error run(const char *Argv0, int &Status) {
  // Only the first -f is read, and the configuration is loaded even for --list-detectors because
  // the list is written from it.
  Expected<Config> C =
      loadConfig(ConfigPaths.empty() ? defaultConfigPath(Argv0) : ConfigPaths.front());
  if (!C)
    return C.takeError();
  if (ListDetectors) {
    writeDetectorList(outs(), *C);
    return Error::success();
  }
  // This check comes after the list request so that --list-detectors works without an .abi or a
  // module.
  if (AbiPath.empty() || ModulePath.empty())
    return makeError("both --abi FILE and -m FILE are required");
  Expected<std::set<std::string>> Enabled = enabledDetectors(*C);
  if (!Enabled)
    return Enabled.takeError();

  auto AbiText = zo::readRegularFile(AbiPath);
  if (!AbiText)
    return withFile(AbiPath, AbiText.takeError());
  Expected<zo::abi::Interface> Interface = zo::abi::readInterface((*AbiText)->getBuffer());
  if (!Interface)
    return withFile(AbiPath, Interface.takeError());

  LLVMContext Context;
  auto Module = loadModule(ModulePath, Context);
  if (!Module)
    return withFile(ModulePath, Module.takeError());
  optimizeIfUnoptimized(**Module);

  // analyze fills Missing with the actions of the .abi that the module does not define; they only
  // produce warnings and do not change the exit status.
  std::vector<std::string> Missing;
  std::vector<Finding> Findings = analyze(**Module, *Interface, *C, *Enabled, &Missing);
  // The .abi of another compile: what it names was not analysed, and no
  // finding must not read as a clean result.
  for (const std::string &Action : Missing)
    WithColor::warning(errs(), "vetter")
        << zo::escaped(ModulePath) << ": action '" << zo::escaped(Action) << "' of "
        << zo::escaped(AbiPath) << " is not defined in the module; it was not analysed\n";

  // The whole report is built in memory first, so the output file is only written once the report
  // is complete.
  std::string Report;
  raw_string_ostream OS(Report);
  switch (ReportFormat) {
  case Format::Text:
    writeText(OS, Findings);
    break;
  case Format::Json:
    writeJson(OS, Findings, ModulePath);
    break;
  case Format::Sarif:
    writeSarif(OS, Findings, *C);
    break;
  }
  if (OutputPath.empty()) {
    outs() << OS.str();
  } else if (Error E = zo::writeFileAtomically(OutputPath, OS.str())) {
    return withFile(OutputPath, std::move(E));
  }

  // Severity is compared with >=, which relies on its ordering Low < Medium < High. For example,
  // with --fail-on=medium, findings of Low and High give status 2 because High >= Medium. This is
  // reached only after the report was written, since a write error returns earlier with status 1.
  if (FailLevel != FailOn::None) {
    Severity Threshold = FailLevel == FailOn::Low      ? Severity::Low
                         : FailLevel == FailOn::Medium ? Severity::Medium
                                                       : Severity::High;
    if (any_of(Findings, [&](const Finding &F) { return F.Level >= Threshold; }))
      Status = 2;
  }
  return Error::success();
}

} // namespace

int main(int argc, char **argv) {
  // zo++ passes -vetterOtherOption's value as the first argument, which
  // may be empty.
  std::vector<const char *> Args;
  // Empty arguments after argv[0] are dropped so that an empty option value from zo++ never
  // reaches the parser; argv[0] is always kept, so Args[0] equals argv[0].
  for (int I = 0; I < argc; ++I)
    if (I == 0 || argv[I][0])
      Args.push_back(argv[I]);

  cl::HideUnrelatedOptions(VetterCategory);
  cl::SetVersionPrinter([](raw_ostream &OS) { OS << "vetter (Corvane toolchain), LLVM 14\n"; });
  cl::ParseCommandLineOptions(int(Args.size()), Args.data(),
                              "Corvane contract security analyzer\n\n"
                              "  Analyses one translation unit's IR from the actions of its\n"
                              "  interface description. Exit status: 0 when the analysis ran,\n"
                              "  1 when it could not, 2 when --fail-on is reached.\n");
  int Status = 0;
  // Any error from run is printed once, with its file prefix, and gives status 1; otherwise the
  // status is 0, or 2 as set by run.
  if (Error E = run(argv[0], Status)) {
    errs() << "vetter: error: " << toString(std::move(E)) << "\n";
    return 1;
  }
  return Status;
}
