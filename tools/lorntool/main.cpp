// lorntool: the publisher's tool for game packages and deployment scripts.
//   build, compile, dump, check   any system
//   plan, collect                 Windows only
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Gbk.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Interrupt.h"
#include "tools/lorntool/Package.h"
#include "tools/lorntool/Project.h"
#include "tools/lorntool/TextForm.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "base/WinText.h"
#include "tools/lorntool/Plan.h"
#endif

namespace {

// Printed to the standard error by Usage on any misuse, and to the standard output for a top-level
// -h or --help. Its last line repeats kExitCodes, so the general help lists the codes too.
const char kUsage[] =
    "usage:\n"
    "  lorntool build PROJECT.toml -o GAMEDIR [--allow-outside] [--launcher PATH]\n"
    "                                             project file to package\n"
    "  lorntool dump GAMEDIR [-o PROJECT.toml]    package to project file\n"
    "  lorntool check GAMEDIR                     what is wrong with a package\n"
    "  lorntool compile SCRIPT.toml -o reg.lorn   text form to script\n"
    "  lorntool dump reg.lorn [-o SCRIPT.toml]    script to text form\n"
    "  lorntool check reg.lorn [--package GAMEDIR]\n"
    "                                             what is wrong with a script\n"
    "  lorntool plan [--uninstall] GAMEDIR        what the launcher would do (Windows)\n"
    "  lorntool collect GAMEDIR                   fill the package from this machine (Windows)\n"
    "exit codes: 0 done/clean, 1 warnings, 2 invalid input, 3 usage or file error\n";

// Printed after a command's own help text, because the kCommandHelp entries do not carry the exit
// code line.
const char kExitCodes[] =
    "exit codes: 0 done/clean, 1 warnings, 2 invalid input, 3 usage or file error\n";

// Each command's own help, for "lorntool COMMAND --help".
const struct {
    // Compared exactly with argv[1] by Run, and the first equal entry is printed. Each of dump and
    // check has a single entry that covers both the game folder and the script form.
    const char* command;
    // Printed as it stands, and kExitCodes follows it.
    const char* text;
} kCommandHelp[] = {
    {"build",
     "usage: lorntool build PROJECT.toml -o GAMEDIR [--allow-outside] [--launcher PATH]\n"
     "  Writes the package a project file describes into GAMEDIR, after a check of it:\n"
     "  lornRun.ini, Start.ini, System32File_2\\reg.lorn, every source, and the\n"
     "  manifest System32File_2\\manifest.txt, whose SHA-256 stamps launcher.exe.\n"
     "  -o GAMEDIR        the game folder to write (required)\n"
     "  --allow-outside   take source files from outside the project file's folder\n"
     "  --launcher PATH   the launcher.exe to copy; wins over [launcher] source\n"},
    {"compile",
     "usage: lorntool compile SCRIPT.toml -o reg.lorn\n"
     "  Compiles the text form of a deployment script.\n"
     "  -o reg.lorn       the script to write (required)\n"},
    {"dump",
     "usage: lorntool dump GAMEDIR [-o PROJECT.toml]\n"
     "       lorntool dump reg.lorn [-o SCRIPT.toml]\n"
     "  A game folder's package as a project file, or a script as its text form.\n"
     "  -o FILE           the file to write; the standard output without it\n"},
    {"check",
     "usage: lorntool check GAMEDIR\n"
     "       lorntool check reg.lorn [--package GAMEDIR]\n"
     "  What is wrong with a package, or with a script, as the launcher would read it;\n"
     "  a package also against its manifest and launcher.exe's stamp.\n"
     "  --package GAMEDIR also look for the script's package copies and libraries there\n"},
    {"plan",
     "usage: lorntool plan GAMEDIR\n"
     "       lorntool plan --uninstall GAMEDIR\n"
     "  What the launcher would do on this machine, changing nothing (Windows).\n"
     "  --uninstall       what launcher.exe /uninstall would undo here instead\n"},
    {"collect",
     "usage: lorntool collect GAMEDIR\n"
     "  Copies the files of the script's file records, as installed on this machine,\n"
     "  into the package mirror System32File_2 (Windows).\n"},
};

// With a null problem, as when no command is given, only the usage text appears. It always returns
// CHECK_USAGE, so callers can write "return Usage(...)".
int Usage(const char* problem) {
    if (problem)
        fprintf(stderr, "lorntool: %s\n", problem);
    // The usage text goes to the standard error here, so a misused command prints nothing to the
    // standard output.
    fputs(kUsage, stderr);
    return CHECK_USAGE;
}

using fsys::WriteWhole;

// Positional arguments and the values of the options.
struct Args {
    // Every argument that is neither an option nor an option's value, kept in order. ParseArgs
    // does not count them: each command checks its own count.
    std::vector<std::string> positional;
    // Set only together with hasOutput. Since ParseArgs refuses an empty value, this is never
    // empty once -o was given.
    std::string output;
    std::string package;
    std::string launcher;
    bool uninstall = false;  // plan: what /uninstall would undo
    // Commands that take no -o, such as check, plan and collect, refuse it through this flag. Dump
    // uses it to choose between a file and the standard output.
    bool hasOutput = false;
    // Check passes a PackageLookup only when this is set. Compile, build, plan and collect refuse
    // --package through it.
    bool hasPackage = false;
    bool allowOutside = false;
};

// Starts at argv[2] because argv[1] is the command. Options and positionals may be mixed in any
// order. A repeated value option keeps its last value: "build p.toml -o a -o b" writes to b.
// Returns false at the first bad argument, with problem saying why.
bool ParseArgs(int argc, char** argv, Args& args, std::string& problem) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-o" || arg == "--package" || arg == "--launcher") {
            if (i + 1 >= argc) {
                problem = arg + " needs a value";
                return false;
            }
            // "" would be the root folder or the current one: an unset
            // variable in a build script must not write there.
            if (argv[i + 1][0] == '\0') {
                // The message names a file for --launcher and a path for -o or --package, e.g. "-o
                // needs a path, not an empty text".
                problem = arg + (arg == "--launcher" ? " needs a file" : " needs a path") +
                          ", not an empty text";
                return false;
            }
            // The ++i consumes the value so the loop does not see it again. A value that starts
            // with '-' is still taken as the value: "-o -x" sets output to "-x".
            if (arg == "-o") {
                args.output = argv[++i];
                args.hasOutput = true;
            } else if (arg == "--package") {
                args.package = argv[++i];
                args.hasPackage = true;
            } else {
                args.launcher = argv[++i];
            }
        } else if (arg == "--allow-outside") {
            args.allowOutside = true;
        } else if (arg == "--uninstall") {
            args.uninstall = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            problem = "unknown option " + arg;
            return false;
        } else if (arg.empty()) {
            problem = "an empty path where a file or folder is named";
            return false;
        } else {
            args.positional.push_back(arg);
        }
    }
    return true;
}

// Reads a file named on the command line; false after saying why.
bool ReadArgument(const std::string& path, uint64_t maxBytes, std::string& bytes) {
    std::string reason;
    // maxBytes caps what is read. Any status other than READ_OK fails, and the path is printed
    // after ToUtf8 with the reason ReadRegular gave.
    const int status = fsys::ReadRegular(path, maxBytes, bytes, reason);
    if (status == fsys::READ_OK)
        return true;
    fprintf(stderr, "lorntool: cannot read %s: %s\n", fsys::ToUtf8(path).c_str(), reason.c_str());
    return false;
}

// Options that only build takes.
bool BuildOnly(const Args& args) {
    // There is no flag for --launcher. ParseArgs refuses an empty --launcher value, so a non-empty
    // launcher means the option was given.
    return args.allowOutside || !args.launcher.empty();
}

int Compile(const Args& args) {
    // Options that belong to other commands are refused rather than ignored, so a mistyped command
    // line fails loudly.
    if (args.positional.size() != 1 || !args.hasOutput || args.hasPackage || BuildOnly(args))
        return Usage("compile takes one text file and -o OUTPUT");
    std::string text;
    if (!ReadArgument(args.positional[0], TOML_TEXT_MAX, text))
        return CHECK_USAGE;
    std::string image, error;
    // Nothing is written unless the compile succeeds, so a bad text leaves any existing output
    // file untouched.
    if (!CompileScript(text, args.positional[0], image, error)) {
        fprintf(stderr, "%s\n", EscapeControls(error).c_str());
        return CHECK_INVALID;
    }
    if (!WriteWhole(args.output, image)) {
        fprintf(stderr, "lorntool: cannot write %s\n", args.output.c_str());
        return CHECK_USAGE;
    }
    return CHECK_CLEAN;
}

// Prints the findings and their count; returns the worst level's code.
int Report(const std::vector<PackageFinding>& findings, const std::string& name) {
    int counts[4] = {};
    for (const PackageFinding& f : findings) {
        printf("%s\n", EscapeControls(FormatPackageFinding(f)).c_str());
        ++counts[f.level];
    }
    printf("%s: %d errors, %d warnings, %d notes\n", EscapeControls(name).c_str(), counts[FINDING_ERROR],
           counts[FINDING_WARNING], counts[FINDING_NOTE]);
    // The worst level wins. Any error gives CHECK_INVALID, otherwise any warning gives
    // CHECK_WARNINGS. Notes alone are clean: 0 errors, 2 warnings and 5 notes give CHECK_WARNINGS.
    return counts[FINDING_ERROR] ? CHECK_INVALID : counts[FINDING_WARNING] ? CHECK_WARNINGS
                                                                           : CHECK_CLEAN;
}

// Loads and checks the project, refuses an output that exists but is not a folder, and reports the
// findings. It writes the package only when no error was found, then prints the write summary.
int Build(const Args& args) {
    if (args.positional.size() != 1 || !args.hasOutput || args.hasPackage)
        return Usage("build takes one project file and -o GAMEDIR");
    ProjectOptions options;
    options.allowOutside = args.allowOutside;
    options.launcher = args.launcher;
    ProjectBuild build;
    std::string error;
    // LoadProject's own check code is returned unchanged when it is not clean, e.g. CHECK_INVALID
    // for a bad project.
    const int loaded = LoadProject(args.positional[0], options, build, error);
    if (loaded != CHECK_CLEAN) {
        fprintf(stderr, "%s\n", EscapeControls(error).c_str());
        return loaded;
    }
    // A missing output folder is allowed. Only an existing path that is not a folder is refused.
    if (fsys::Exists(args.output) && !fsys::IsDir(args.output)) {
        fprintf(stderr, "lorntool: %s is no folder\n", fsys::ToUtf8(args.output).c_str());
        return CHECK_USAGE;
    }
    build.files.dir = fsys::Folder(args.output);
    std::vector<PackageFinding> findings;
    // The project's own places are checked here, against the folder the package would be written
    // into.
    CheckPackage(build.files, ProjectPlaces(build), findings);
    CheckUnaccounted(build.files, findings);
    const int result = Report(findings, build.sourceName);
    // Warnings do not stop the write. After a successful write, CHECK_WARNINGS is still returned
    // as the exit code.
    if (result == CHECK_INVALID) {
        fprintf(stderr, "lorntool: nothing written to %s\n", fsys::ToUtf8(args.output).c_str());
        return result;
    }
    WriteSummary summary;
    // Interrupts are caught just before WritePackage, the only step here that changes the disk.
    CatchInterrupts();
    if (!WritePackage(build.files, summary, error)) {
        // Interrupted tells a write stopped by an interrupt apart from other failures, and gets
        // its own message.
        if (Interrupted()) {
            fprintf(stderr, "lorntool: interrupted; nothing written to %s\n",
                    EscapeControls(fsys::ToUtf8(args.output)).c_str());
            EndAsInterrupted();
        }
        fprintf(stderr, "lorntool: %s; nothing written to %s\n", error.c_str(),
                fsys::ToUtf8(args.output).c_str());
        return CHECK_USAGE;
    }
    printf("%s\n", EscapeControls(DescribeSummary(build.files.dir, summary)).c_str());
    return result;
}

// Writes text to -o's file, or to the standard output without -o.
int WriteOutput(const Args& args, const std::string& text) {
    if (!args.hasOutput) {
        // The result of fwrite is not checked here. The fflush and ferror test in main turns a
        // failed standard output into CHECK_USAGE.
        fwrite(text.data(), 1, text.size(), stdout);
        return CHECK_CLEAN;
    }
    if (!WriteWhole(args.output, text)) {
        fprintf(stderr, "lorntool: cannot write %s\n", args.output.c_str());
        return CHECK_USAGE;
    }
    return CHECK_CLEAN;
}

int DumpPackage(const Args& args) {
    // The folder where the project file will live: the parent of the -o file, or the current
    // folder when the text goes to the standard output. It is handed to DumpProject.
    std::string projectDir = ".";
    if (args.hasOutput)
        projectDir = fsys::Parent(args.output);
    std::string text, error;
    const int result = DumpProject(args.positional[0], projectDir, text, error);
    if (result != CHECK_CLEAN) {
        fprintf(stderr, "%s\n", EscapeControls(error).c_str());
        return result;
    }
    return WriteOutput(args, text);
}

int CheckFolder(const Args& args) {
    PackageFiles files;
    std::string error;
    // Any failure of ReadPackage becomes CHECK_USAGE, whatever code it returned.
    if (ReadPackage(args.positional[0], files, error) != CHECK_CLEAN) {
        fprintf(stderr, "%s\n", EscapeControls(error).c_str());
        return CHECK_USAGE;
    }
    std::vector<PackageFinding> findings;
    // Unlike build, the places come from the folder itself. The mirror name and name twin checks
    // run only for an existing folder.
    CheckPackage(files, FolderPlaces(files.dir), findings);
    CheckMirrorNames(files.dir, findings);
    CheckNameTwins(files.dir, findings);
    return Report(findings, fsys::ToUtf8(files.dir));
}

int Dump(const Args& args) {
    if (args.positional.size() != 1 || args.hasPackage || BuildOnly(args))
        return Usage("dump takes one game folder or script file");
    // A folder selects the package form. Anything else is read as a script image of at most
    // PACKAGE_SCRIPT_MAX bytes.
    if (fsys::IsDir(args.positional[0]))
        return DumpPackage(args);
    std::string image;
    if (!ReadArgument(args.positional[0], PACKAGE_SCRIPT_MAX, image))
        return CHECK_USAGE;
    std::string text, error;
    if (!DumpScript(reinterpret_cast<const unsigned char*>(image.data()), image.size(), text,
                    error)) {
        fprintf(stderr, "%s: error: %s\n", args.positional[0].c_str(), error.c_str());
        return CHECK_INVALID;
    }
    return WriteOutput(args, text);
}

// A folder is checked as a package through Report. A script is checked by CheckScript, with the
// package lookup only when --package is given.
int Check(const Args& args) {
    if (args.positional.size() != 1 || args.hasOutput || BuildOnly(args))
        return Usage("check takes one game folder, or one script file and optionally "
                     "--package GAMEDIR");
    if (fsys::IsDir(args.positional[0])) {
        if (args.hasPackage)
            return Usage("--package goes with a script file; a game folder is checked whole");
        return CheckFolder(args);
    }
    std::string image;
    if (!ReadArgument(args.positional[0], PACKAGE_SCRIPT_MAX, image))
        return CHECK_USAGE;
    PackageLookup package;
    package.dir = fsys::Folder(args.package);
    std::vector<Finding> findings;
    // The exit code is CheckScript's result, not one derived from the counted findings as Report
    // does.
    const int result = CheckScript(reinterpret_cast<const unsigned char*>(image.data()),
                                   image.size(), args.hasPackage ? &package : nullptr, findings);
    int counts[4] = {};
    const std::string name = EscapeControls(fsys::ToUtf8(args.positional[0]));
    for (const Finding& f : findings) {
        printf("%s: %s\n", name.c_str(), EscapeControls(FormatFinding(f)).c_str());
        ++counts[f.level];
    }
    printf("%s: %d errors, %d warnings, %d notes\n", name.c_str(),
           counts[FINDING_ERROR], counts[FINDING_WARNING], counts[FINDING_NOTE]);
    return result;
}

int Run(int argc, char** argv) {
    if (argc < 2)
        return Usage(nullptr);
    const std::string command = argv[1];
    // The general help is given only when the help flag is the command itself.
    if (command == "-h" || command == "--help") {
        fputs(kUsage, stdout);
        return CHECK_CLEAN;
    }
    // A help flag anywhere after a known command shows that command's help before any parsing, so
    // "build --help -x" prints help instead of refusing -x. For an unknown command, the loop finds
    // no entry and ParseArgs then reports "unknown option --help".
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--help") != 0 && strcmp(argv[i], "-h") != 0)
            continue;
        for (const auto& help : kCommandHelp) {
            if (command == help.command) {
                fputs(help.text, stdout);
                fputs(kExitCodes, stdout);
                return CHECK_CLEAN;
            }
        }
    }
    Args args;
    std::string problem;
    if (!ParseArgs(argc, argv, args, problem))
        return Usage(problem.c_str());
    // Every command reads or writes GBK texts. Without a converter each text
    // but ASCII would read as one that GBK cannot hold: say so once instead.
    const bool known = command == "build" || command == "compile" || command == "dump" ||
                       command == "check" || command == "plan" || command == "collect";
    // Only known commands need the converter, so an unknown command still gets its own "unknown
    // command" message.
    if (known && !GbkConverterPresent()) {
#ifdef _WIN32
        fprintf(stderr, "lorntool: this system cannot convert GBK text: %s is not installed\n",
                GbkConverterName());
#else
        fprintf(stderr,
                "lorntool: this system cannot convert GBK text: iconv has no converter %s "
                "(glibc's gconv modules)\n",
                GbkConverterName());
#endif
        return CHECK_USAGE;
    }
    // Tested after the converter check, so a missing converter is reported first.
    if (args.uninstall && command != "plan")
        return Usage("--uninstall goes with plan");
    if (command == "build")
        return Build(args);
    if (command == "compile")
        return Compile(args);
    if (command == "dump")
        return Dump(args);
    if (command == "check")
        return Check(args);
    if (command == "plan" || command == "collect") {
#ifdef _WIN32
        // Plan and collect share one rule: one game folder, and no option of another command.
        if (args.positional.size() != 1 || args.hasOutput || args.hasPackage || BuildOnly(args))
            return Usage((command + " takes one game folder").c_str());
        if (args.uninstall)
            return RunUninstallPlan(args.positional[0]);
        return command == "plan" ? RunPlan(args.positional[0]) : RunCollect(args.positional[0]);
#else
        // On other systems these commands are refused as usage errors before any file is read.
        return Usage((command + " looks at a Windows machine: run lorntool.exe there").c_str());
#endif
    }
    return Usage(("unknown command " + command).c_str());
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as on Linux: UTF-8 with LF line ends.
    _setmode(_fileno(stdout), _O_BINARY);
    // The arguments as UTF-8 from the wide command line, whatever the
    // system's code page: a path in any script reaches the tool whole.
    int wideCount = 0;
    // If CommandLineToArgvW fails, the original argv from the C runtime is kept.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    std::vector<std::string> arguments;
    std::vector<char*> pointers;
    if (wide) {
        for (int i = 0; i < wideCount; ++i)
            arguments.push_back(Utf8(wide[i]));
        LocalFree(wide);
        // Pointers are taken only after every argument is stored, because a later push_back may
        // move the strings, and their characters with them when short.
        for (std::string& argument : arguments)
            pointers.push_back(&argument[0]);
        // The null entry matches the argv convention that argv[argc] is null.
        pointers.push_back(nullptr);
        argc = wideCount;
        argv = pointers.data();
    }
#endif
#if defined(LORNTOOL_TEST_SEAMS) && !defined(_WIN32)
    // The tests' stand-in for a system without the GBK converter.
    if (const char* name = getenv("LORNTOOL_TEST_GBK_CONVERTER"))
        SetGbkConverterName(name);
#endif
    // Run's code is returned unless the standard output failed.
    const int result = Run(argc, argv);
    // A report or dump that did not reach its reader (a full disk, a closed
    // pipe) is a file error, whatever the command found.
    errno = 0;
    // errno is cleared first, so that an error flag without an errno prints "write error". fflush
    // pushes the last buffered report or dump out now, so that a full disk or a closed pipe is
    // seen before the exit. Such a failure overrides the command's own result.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "lorntool: cannot write the standard output: %s\n",
                errno ? strerror(errno) : "write error");
        return CHECK_USAGE;
    }
    return result;
}
