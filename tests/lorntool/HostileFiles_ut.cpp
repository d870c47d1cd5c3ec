// Files and folders a publisher's tool must survive: files that are there
// but cannot be read, sources outside the project, links, special files,
// huge files and builds that fail halfway. None may hang the tool, lose
// data or be written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ToolRun.h"
#include "tools/lorntool/Check.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/TextForm.h"

#ifdef _WIN32
#include <windows.h>

#include "base/WinText.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tooltest;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Script(const std::string& text) {
    std::string image, error;
    EXPECT_TRUE(CompileScript(text, "s.toml", image, error)) << error;
    return image;
}

const char kList[] = "[ModuleName]\r\n1=A\r\n[A]\r\ntype=regread\r\npath=SOFTWARE\\A\r\n"
                     "exe=setup.exe\r\n[ChineseName]\r\nA=a\r\n";
const char kStart[] = "[Option]\r\nexe=game.exe\r\n";
const char kRecord[] = "[[record]]\ntype = 'File'\npath = '%Windows%\\a.ini'\n";

// A complete game folder.
std::string GameFolder() {
    const std::string dir = ScratchPath("game");
    EXPECT_TRUE(Lay(dir, {{"lornRun.ini", kList},
                          {"Start.ini", kStart},
                          {"System32File_2/reg.lorn", Script(kRecord)},
                          {"System32File_2/%Windows%/a.ini", "A"},
                          {"setup.exe", "MZ"},
                          {"game.exe", "MZ"}}));
    return dir;
}

// A project folder: p.toml with a component, the game and text behind,
// and a.ini beside it.
std::string Project(const std::string& dir, const std::string& text) {
    EXPECT_TRUE(Lay(dir, {{"p.toml", "[[component]]\nname = 'A'\ntype = 'regread'\n"
                                     "path = 'SOFTWARE\\A'\n[game]\nexe = 'game.exe'\n" +
                                         text},
                          {"a.ini", "A"}}));
    return Join(dir, "p.toml");
}

std::string Slashed(const std::string& name) {
    std::string path = name;
    for (char& c : path) {
        if (c == '/')
            c = fsys::kSep;
    }
    return path;
}

// A project whose build copies a long file first (sparse: no room taken
// at the source), then b.ini into a folder it has yet to make; with other
// files beside it. The project file's path.
std::string LongCopyProject(const std::string& dir,
                            const std::vector<std::pair<std::string, std::string>>& others = {}) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"p.toml", "[game]\nexe = 'game.exe'\n"
                   "[[record]]\ntype = 'File'\npath = '%Windows%\\big.bin'\n"
                   "source = 'big.bin'\n"
                   "[[record]]\ntype = 'File'\npath = '%Windows%\\sub\\b.ini'\n"
                   "source = 'b.ini'\n"},
        {"b.ini", "B"}, {"big.bin", ""}};
    files.insert(files.end(), others.begin(), others.end());
    EXPECT_TRUE(Lay(dir, files));
    std::error_code error;
    fs::resize_file(fs::u8path(Join(dir, "big.bin")), 1ULL << 29, error);
    EXPECT_FALSE(error) << error.message();
    return Join(dir, "p.toml");
}

// Makes an existing file one that is there but cannot be read, for as long
// as it lives: held open without sharing on Windows; on Linux without read
// permission, or for root, whom permissions do not stop, a link to itself.
class Unreadable {
public:
    explicit Unreadable(const std::string& path) {
#ifdef _WIN32
        handle_ = CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
#else
        if (geteuid() != 0) {
            EXPECT_EQ(chmod(path.c_str(), 0), 0) << path;
        } else {
            EXPECT_EQ(unlink(path.c_str()), 0) << path;
            EXPECT_EQ(symlink(fs::path(path).filename().c_str(), path.c_str()), 0) << path;
        }
#endif
    }
    ~Unreadable() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
#endif
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

// Every file below dir with its bytes, and every folder.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    return Tree(dir, true);
}

TEST(HostileFiles, AFileThatIsThereButCannotBeReadIsAnErrorNamingIt) {
    for (const char* name : {"lornRun.ini", "Start.ini", "System32File_2/reg.lorn"}) {
        SCOPED_TRACE(name);
        const std::string game = GameFolder();
        const std::string path = Join(game, Slashed(name));
        Unreadable unreadable(path);
        const std::string project = ScratchPath("dumped.toml");
        ToolResult r = RunTool({"dump", game, "-o", project});
        EXPECT_EQ(r.exitCode, CHECK_USAGE) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "cannot read " + fsys::ToUtf8(path) + ": ")) << r.err;
        EXPECT_FALSE(fsys::Exists(project));
        r = RunTool({"check", game});
        EXPECT_EQ(r.exitCode, CHECK_USAGE) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "cannot read " + fsys::ToUtf8(path) + ": ")) << r.err;
    }
    // The project file, and a source it names.
    for (const char* name : {"p.toml", "a.ini"}) {
        const std::string dir = ScratchPath("proj");
        const std::string project = Project(dir, std::string(kRecord) + "source = 'a.ini'\n");
        const std::string path = Join(dir, name);
        Unreadable unreadable(path);
        const std::string out = ScratchPath("out");
        const ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, CHECK_USAGE) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "cannot read ")) << r.err;
        EXPECT_TRUE(Has(r.err, fs::u8path(path).filename().u8string() + ": ")) << r.err;
        EXPECT_FALSE(fsys::Exists(out));
    }
}

TEST(HostileFiles, SourcesOutsideTheProjectFolderNeedAllowOutside) {
    const std::string scratch = ScratchPath("outside");
    ASSERT_TRUE(Lay(scratch, {{"secret.txt", "SECRET"}}));
    const std::string secret = Join(scratch, "secret.txt");
    std::vector<std::string> sources = {"../secret.txt", "sub/../../secret.txt",
                                        fsys::ToUtf8(secret)};
    ASSERT_TRUE(fsys::MakeDirs(Join(Join(scratch, "proj"), "sub")));
#ifndef _WIN32
    ASSERT_EQ(symlink("../secret.txt", Join(scratch, "proj/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("..", Join(scratch, "proj/up").c_str()), 0);
    sources.push_back("link.txt");
    sources.push_back("up/secret.txt");
#endif
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const std::string project =
            Project(Join(scratch, "proj"), std::string(kRecord) + "source = '" + source + "'\n");
        const std::string out = ScratchPath("out");
        ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "p.toml:10:10: record 0, field source: '" + source +
                                   "' lies outside the project file's folder"))
            << r.err;
        EXPECT_TRUE(Has(r.err, "--allow-outside")) << r.err;
        EXPECT_FALSE(fsys::Exists(out));
        r = RunTool({"build", project, "-o", out, "--allow-outside"});
        EXPECT_LE(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
        EXPECT_EQ(ReadFile(Join(Join(Join(out, "System32File_2"), "%Windows%"), "a.ini")),
                  "SECRET");
    }
}

#ifndef _WIN32
TEST(HostileFiles, DumpAndCheckFollowNoLinkOutOfTheGameFolder) {
    const std::string elsewhere = ScratchPath("elsewhere");
    ASSERT_TRUE(Lay(elsewhere, {{"a.ini", "ELSEWHERE"}, {"lornRun.ini", kList}}));
    const std::string game = GameFolder();
    const std::string copy = Join(game, "System32File_2/%Windows%/a.ini");
    ASSERT_EQ(unlink(copy.c_str()), 0);
    ASSERT_EQ(symlink(Join(elsewhere, "a.ini").c_str(), copy.c_str()), 0);
    ToolResult r = RunTool({"dump", game});
    EXPECT_EQ(r.exitCode, CHECK_CLEAN) << r.err;
    EXPECT_FALSE(Has(r.out, "elsewhere/a.ini")) << r.out;
    EXPECT_TRUE(Has(r.out, "a.ini is a link leading out of the game folder: no source")) << r.out;
    r = RunTool({"check", game});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "field path: the package copy of '%Windows%\\a.ini' is a link leading "
                           "out of the game folder"))
        << r.out;

    // One of the package's own files as a link out of the folder.
    const std::string list = Join(game, "lornRun.ini");
    ASSERT_EQ(unlink(list.c_str()), 0);
    ASSERT_EQ(symlink(Join(elsewhere, "lornRun.ini").c_str(), list.c_str()), 0);
    for (const char* command : {"dump", "check"}) {
        r = RunTool({command, game});
        EXPECT_EQ(r.exitCode, CHECK_USAGE) << command << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "lornRun.ini: a link leading out of the game folder")) << r.err;
    }
}

TEST(HostileFiles, BuildWritesThroughNoLink) {
    const std::string dir = ScratchPath("proj");
    const std::string project = Project(dir, std::string(kRecord) + "source = 'a.ini'\n");
    const struct {
        const char* link;    // in the output folder
        const char* target;  // below elsewhere
    } cases[] = {{"lornRun.ini", "theirs.ini"},
                 {"System32File_2", "folder"},
                 {"System32File_2/%Windows%", "folder"},
                 {"System32File_2/%Windows%/a.ini", "theirs.ini"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string elsewhere = ScratchPath("elsewhere");
        ASSERT_TRUE(Lay(elsewhere, {{"theirs.ini", "THEIRS"}}));
        ASSERT_TRUE(fsys::MakeDirs(Join(elsewhere, "folder")));
        const std::string out = ScratchPath("out");
        ASSERT_TRUE(fsys::MakeDirs(fsys::Parent(Join(out, c.link))));
        ASSERT_EQ(symlink(Join(elsewhere, c.target).c_str(), Join(out, c.link).c_str()), 0);
        const auto before = Snapshot(elsewhere);
        const auto outBefore = Snapshot(out);
        const ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, CHECK_USAGE) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, Join(out, c.link) + " is a symbolic link")) << r.err;
        EXPECT_EQ(Snapshot(elsewhere), before);
        EXPECT_EQ(Snapshot(out), outBefore);
    }
}
#endif

// A build that cannot write every file writes none: its checks come first,
// and a write that fails anyway is taken back.
TEST(HostileFiles, AFailedBuildLeavesTheFolderAsItWas) {
    struct Case {
        const char* label;
        std::string recordPath;  // of a File record with source a.ini
        const char* blocker;     // a file laid in the output folder first, or ""
        int exitCode;
        const char* message;
    };
    std::string chinese;
    for (int i = 0; i < 100; ++i)
        chinese += "游";
    const Case cases[] = {
        {"a file where a folder must be", "%Windows%\\a.ini", "System32File_2/%Windows%",
         CHECK_USAGE, "System32File_2/%Windows% is a file where a folder must be"},
        {"a folder where the file must be", "%Windows%\\a.ini", "System32File_2/%Windows%/a.ini/x",
         CHECK_USAGE, "it is a folder"},
        {"a name of 300 characters", "%Windows%\\" + std::string(300, 'n'), "", CHECK_INVALID,
         "a name of 300 characters"},
#ifndef _WIN32
        {"a name of 300 bytes here", "%Windows%\\" + chinese, "", CHECK_USAGE,
         "a name of 300 bytes"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = ScratchPath("proj");
        const std::string project = Project(
            dir, "[[record]]\ntype = 'File'\npath = '" + c.recordPath + "'\nsource = 'a.ini'\n");
        const std::string out = ScratchPath("out");
        ASSERT_TRUE(Lay(out, {{"lornRun.ini", "OLD LIST"},
                              {"Start.ini", "OLD START"},
                              {"System32File_2/reg.lorn", "OLD SCRIPT"}}));
        if (*c.blocker) {
            ASSERT_TRUE(Lay(out, {{c.blocker, "BLOCK"}}));
        }
        const auto before = Snapshot(out);
        const ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, Slashed(c.message))) << r.err;
        EXPECT_EQ(Snapshot(out), before);
    }
}

#ifndef _WIN32
// A write that fails only once the lists and the script are written: the
// file size limit stops the copy, and the folder is put back as it was.
TEST(HostileFiles, AWriteThatFailsHalfwayIsTakenBack) {
    const std::string dir = ScratchPath("proj");
    const std::string project = Project(dir, std::string(kRecord) + "source = 'big.bin'\n");
    ASSERT_TRUE(WriteFile(Join(dir, "big.bin"), std::string(64 * 1024, 'x')));
    const std::string out = ScratchPath("out");
    ASSERT_TRUE(Lay(out, {{"lornRun.ini", "OLD LIST"}, {"Start.ini", "OLD START"}}));
    const auto before = Snapshot(out);
    const std::string err = ScratchPath("err.txt");
    // SIGXFSZ ignored, so the write fails with EFBIG instead of ending the tool.
    const std::string command = "trap '' XFSZ; ulimit -f 8; exec '" +
                                SourcePath(LORNTOOL_PATH) + "' build '" + project + "' -o '" +
                                out + "' >/dev/null 2>'" + err + "'";
    const int status = system(("bash -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), CHECK_USAGE) << ReadFile(err);
    EXPECT_TRUE(Has(ReadFile(err), "cannot write ")) << ReadFile(err);
    EXPECT_TRUE(Has(ReadFile(err), "a.ini: File too large")) << ReadFile(err);
    EXPECT_EQ(Snapshot(out), before);
}

TEST(HostileFiles, SpecialFilesAreRefusedWithoutWaiting) {
    for (const char* name : {"lornRun.ini", "Start.ini", "System32File_2/reg.lorn"}) {
        SCOPED_TRACE(name);
        const std::string game = GameFolder();
        const std::string path = Join(game, name);
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        for (const char* command : {"dump", "check"}) {
            const ToolResult r = RunTool({command, game});
            EXPECT_EQ(r.exitCode, CHECK_USAGE) << command << r.out << r.err;
            EXPECT_TRUE(Has(r.err, path + ": not a regular file")) << r.err;
        }
        if (Has(name, "reg.lorn")) {
            for (const char* command : {"dump", "check"}) {
                const ToolResult r = RunTool({command, path});
                EXPECT_EQ(r.exitCode, CHECK_USAGE) << command << r.out << r.err;
            }
        }
    }
    const std::string dir = ScratchPath("proj");
    const std::string project = Project(dir, std::string(kRecord) + "source = 'pipe'\n");
    ASSERT_EQ(mkfifo(Join(dir, "pipe").c_str(), 0600), 0);
    ToolResult r = RunTool({"build", project, "-o", ScratchPath("out")});
    EXPECT_EQ(r.exitCode, CHECK_USAGE) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "pipe: not a regular file")) << r.err;
    Project(dir, std::string(kRecord) + "source = '/dev/zero'\n");
    r = RunTool({"build", project, "-o", ScratchPath("out"), "--allow-outside"});
    EXPECT_EQ(r.exitCode, CHECK_USAGE) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "/dev/zero: not a regular file")) << r.err;
}
#endif

// Sizes past what the launcher reads are refused before a byte is read.
TEST(HostileFiles, HugeFilesAreRefusedBeforeReading) {
    const struct {
        const char* name;
        uintmax_t size;
        const char* limit;
    } cases[] = {{"System32File_2/reg.lorn", uintmax_t(1) << 31, "2147483648 bytes, more than the limit of 2147483647"},
                 {"lornRun.ini", uintmax_t(1) << 30, "1073741824 bytes, more than the limit of 16777216"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = GameFolder();
        const std::string path = Join(game, Slashed(c.name));
        fs::resize_file(path, c.size);
        for (const char* command : {"dump", "check"}) {
            const ToolResult r = RunTool({command, game});
            EXPECT_EQ(r.exitCode, CHECK_USAGE) << command << r.out << r.err;
            EXPECT_TRUE(Has(r.err, c.limit)) << r.err;
        }
        fs::remove(path);
    }
}

// A NUL cannot stand in a path.
TEST(HostileFiles, ANulInAPathIsRefused) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[[record]]\ntype = 'File'\npath = 'a.ini'\nsource = \"a\\u0000.ini\"\n",
         "p.toml:10:10: record 0, field source: a path cannot hold a NUL"},
        {"[[record]]\ntype = 'File'\npath = \"%Windows%\\\\a\\u0000.ini\"\nsource = 'a.ini'\n",
         "p.toml:9:8: record 0, field path: the package copy of '%Windows%\\a\\0.ini' is no file "
         "name on Windows: it holds a NUL"},
        {"[launcher]\nsource = \"a\\u0000\"\n", "p.toml:8:10: launcher: a path cannot hold a NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string project = Project(ScratchPath("proj"), c.text);
        const std::string out = ScratchPath("out");
        const ToolResult r = RunTool({"build", project, "-o", out});
        EXPECT_EQ(r.exitCode, CHECK_INVALID) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_FALSE(fsys::Exists(out));
    }
}

// What check prints of a script's texts cannot steer a terminal: a crafted
// path with ESC and CR could fake a clean count or hide what follows.
TEST(HostileFiles, CheckShowsControlCharactersEscaped) {
    const std::string script = ScratchPath("ctl.lorn");
    ASSERT_TRUE(WriteFile(script, Script("[[record]]\ntype = 'File'\n"
                                         "path = \"%Windows%\\\\a\\u001b[2K\\r0 errors\\u0007.ini\"\n")));
    const std::string empty = ScratchPath("empty");
    ASSERT_TRUE(fsys::MakeDirs(empty));
    const ToolResult r = RunTool({"check", script, "--package", empty});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out;
    EXPECT_TRUE(Has(r.out, "a\\x1B[2K\\x0D0 errors\\x07.ini")) << r.out;
    for (const char control : {'\x1b', '\r', '\x07'})
        EXPECT_FALSE(Has(r.out, std::string(1, control))) << r.out;
}

// A source that cannot be read is named as written: a path through a folder
// that is not there must not name the file beside it, which is.
TEST(HostileFiles, AnUnreadableSourceIsNamedAsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes \"nonexist\\..\" away by its name, so x.dll is found";
#endif
    const std::string dir = ScratchPath("asWritten");
    ASSERT_TRUE(Lay(dir, {{"x.dll", "MZ"},
                          {"p.toml", "[game]\nexe = 'g.exe'\nsource = 'nonexist/../x.dll'\n"}}));
    const ToolResult r = RunTool({"build", Join(dir, "p.toml"), "-o", ScratchPath("out")});
    EXPECT_EQ(r.exitCode, CHECK_USAGE) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "nonexist/../x.dll")) << r.err;
}

#ifndef _WIN32
// The tool's temporary names are its own: a file that happens to carry the
// name the tool would pick (its process number and a counter) is neither
// deleted nor written over, whether it stands where a new file is written or
// where a replaced one is kept aside.
TEST(HostileFiles, FilesNamedLikeTheToolsTemporariesAreLeftAlone) {
    const std::string dir = ScratchPath("proj");
    const std::string project = Project(dir, std::string(kRecord) + "source = 'a.ini'\n");
    const std::string out = ScratchPath("out");
    ASSERT_LE(RunTool({"build", project, "-o", out}).exitCode, CHECK_WARNINGS);
    // exec keeps the shell's process number, which the names are made of.
    const std::string script = ScratchPath("occupy.sh");
    ASSERT_TRUE(WriteFile(script, "for d in '" + out + "' '" + out + "/System32File_2' '" + out +
                                      "/System32File_2/%Windows%'; do\n"
                                      "  for i in 0 1 2 3 4 5; do\n"
                                      "    echo keep >\"$d/.lorntool-$$-$i.tmp\"\n"
                                      "    echo keep >\"$d/.lorntool-$$-$i.old\"\n"
                                      "  done\n"
                                      "done\n"
                                      "exec '" + SourcePath(LORNTOOL_PATH) + "' build '" + project +
                                      "' -o '" + out + "' >/dev/null 2>&1\n"));
    const int status = system(("bash '" + script + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_LE(WEXITSTATUS(status), CHECK_WARNINGS);
    int kept = 0;
    for (const auto& file : Tree(out)) {
        if (file.first.find(".lorntool-") != std::string::npos) {
            EXPECT_EQ(file.second, "keep\n") << file.first;
            ++kept;
        }
    }
    EXPECT_EQ(kept, 36);
    EXPECT_EQ(ReadFile(Join(out, "System32File_2/%Windows%/a.ini")), "A");
}

// SIGTERM or SIGINT during a long copy: the tool takes back what it wrote
// (temporary files, folders it made) and ends as the signal asks.
// Starts a build of project into out with its standard error in err, and
// waits until it copies (a temporary file below out's %Windows% folder).
pid_t StartCopying(const std::string& project, const std::string& out, const std::string& err) {
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(127);
        const std::string tool = SourcePath(LORNTOOL_PATH);
        execl(tool.c_str(), tool.c_str(), "build", project.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string copyDir = Join(out, "System32File_2/%Windows%");
    bool copying = false;
    for (int waited = 0; !copying && waited < 30000; waited += 5) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(copyDir, ignored))
            copying = copying || entry.path().filename().string().find(".lorntool") == 0;
        if (!copying)
            usleep(5000);
    }
    EXPECT_TRUE(copying) << "the copy never began";
    return child;
}

TEST(HostileFiles, AnInterruptedBuildLeavesTheFolderAsItWas) {
    const std::string dir = ScratchPath("proj");
    const std::string project = Project(dir, std::string(kRecord) + "source = 'big.bin'\n");
    {
        // A sparse file: long to copy, no room taken at the source.
        FILE* big = fopen(Join(dir, "big.bin").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(ftruncate(fileno(big), 4LL << 30), 0);
        fclose(big);
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string out = ScratchPath("out");
        ASSERT_TRUE(Lay(out, {{"lornRun.ini", "OLD LIST"}}));
        const pid_t child = StartCopying(project, out, "/dev/null");
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // Names only: a temporary file left behind may be gigabytes long.
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            names.push_back(fs::relative(entry.path(), out).string());
        EXPECT_EQ(names, std::vector<std::string>{"lornRun.ini"});
        EXPECT_EQ(ReadFile(Join(out, "lornRun.ini")), "OLD LIST");
    }
}

// A link planted while a long copy runs: in place of a folder the build has
// yet to make, or of a source it has yet to read. Neither is followed.
TEST(HostileFiles, LinksPlantedDuringABuildAreNotFollowed) {
    const std::string dir = ScratchPath("proj");
    const std::string project = LongCopyProject(dir);
    const std::string elsewhere = ScratchPath("elsewhere");
    ASSERT_TRUE(Lay(elsewhere, {{"secret.ini", "SECRET"}}));
    for (const bool plantSource : {false, true}) {
        SCOPED_TRACE(plantSource ? "source" : "output folder");
        const std::string out = ScratchPath("out");
        const std::string err = ScratchPath("err.txt");
        const pid_t child = StartCopying(project, out, err);
        if (plantSource) {
            fs::remove(Join(dir, "b.ini"));
            fs::create_symlink(Join(elsewhere, "secret.ini"), Join(dir, "b.ini"));
        } else {
            fs::create_symlink(elsewhere, Join(out, "System32File_2/%Windows%/sub"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == CHECK_USAGE)
            << status << ReadFile(err);
        EXPECT_TRUE(Has(ReadFile(err), plantSource ? "outside the project file's folder"
                                                   : "symbolic link"))
            << ReadFile(err);
        EXPECT_EQ(Tree(elsewhere), (std::map<std::string, std::string>{{"secret.ini", "SECRET"}}));
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(out, ignored))
            EXPECT_NE(entry.path().filename().string().find("b.ini"), 0u) << entry.path();
        fs::remove(Join(dir, "b.ini"));
        ASSERT_TRUE(WriteFile(Join(dir, "b.ini"), "B"));
    }
}

// check names what an unfinished build left behind.
TEST(HostileFiles, CheckNamesLeftoversOfAnUnfinishedBuild) {
    const std::string dir = GameFolder();
    ASSERT_TRUE(Lay(dir, {{"System32File_2/.lorntool-123-4.tmp", "half"},
                          {".lorntool-77-0.old", "old"}}));
    const ToolResult r = RunTool({"check", dir});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out;
    const std::string base = fsys::ToUtf8(fsys::Folder(dir));
    EXPECT_TRUE(Has(r.out, base + "/System32File_2/.lorntool-123-4.tmp: warning: a temporary "
                               "file of a build that did not finish"))
        << r.out;
    EXPECT_TRUE(Has(r.out, base + "/.lorntool-77-0.old: warning: a temporary file")) << r.out;
}
#endif

#ifdef _WIN32
// Whether this system keeps a folder open without leave to delete from
// being renamed, as Windows does (Wine does not).
bool FoldersHeldOpenStay() {
    const std::string folder = ScratchPath("held");
    if (!CreateDirectoryW(Wide(folder).c_str(), nullptr))
        return false;
    const HANDLE held = CreateFileW(Wide(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool stays = !MoveFileExW(Wide(folder).c_str(), Wide(folder + ".moved").c_str(), 0);
    CloseHandle(held);
    return stays;
}

// While a long copy runs, the folders it writes into are held from the
// output folder down, so that none can be renamed away (to put a link in
// its place), and the source being read cannot be replaced. Where the
// system lets a held folder be renamed all the same (Wine), the build
// writes nothing into the folder moved away and says it cannot write.
TEST(HostileFiles, WhatABuildWritesThroughIsHeldWhileItCopies) {
    const std::string dir = ScratchPath("proj");
    const std::string project = LongCopyProject(dir, {{"other.bin", "other"}});
    const std::string big = Join(dir, "big.bin");
    const bool enforced = FoldersHeldOpenStay();
    const std::string out = ScratchPath("out");
    const HANDLE tool = StartTool({"build", project, "-o", out}, nullptr, nullptr);
    ASSERT_NE(tool, nullptr);
    const std::string copyDir = Join(Join(out, "System32File_2"), "%Windows%");
    bool copying = false;
    for (int waited = 0; !copying && waited < 30000; waited += 5) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(Wide(Join(copyDir, ".lorntool*")).c_str(), &found);
        copying = search != INVALID_HANDLE_VALUE;
        if (copying)
            FindClose(search);
        else
            Sleep(5);
    }
    EXPECT_TRUE(copying) << "the copy never began";
    EXPECT_FALSE(MoveFileExW(Wide(Join(dir, "other.bin")).c_str(), Wide(big).c_str(),
                             MOVEFILE_REPLACE_EXISTING));
    const bool moved = MoveFileExW(Wide(copyDir).c_str(), Wide(copyDir + ".aside").c_str(), 0) != FALSE;
    EXPECT_TRUE(!enforced || !moved);
    EXPECT_EQ(WaitForSingleObject(tool, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(tool, &code);
    CloseHandle(tool);
    if (moved) {
        EXPECT_EQ(code, static_cast<DWORD>(CHECK_USAGE));
        EXPECT_EQ(Tree(copyDir + ".aside").count("sub/b.ini"), 0u);
    } else {
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(ReadFile(Join(Join(copyDir, "sub"), "b.ini")), "B");
    }
}

// collect puts each copy where build would: never outside System32File_2,
// never through a link.
TEST(HostileFiles, CollectWritesOnlyInsideTheMirror) {
    const std::string parent = ScratchPath("collect");
    const std::string game = Join(parent, "game");
    ASSERT_TRUE(Lay(game, {{"System32File_2/reg.lorn",
                            Script("[[record]]\ntype = 'File'\n"
                                   "path = '%Windows%\\..\\..\\..\\src\\win.ini'\n")}}));
    const ToolResult r = RunTool({"collect", game});
    EXPECT_EQ(r.exitCode, CHECK_WARNINGS) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "not collected: its package copy lies outside System32File_2")) << r.out;
    EXPECT_EQ(Tree(parent), (std::map<std::string, std::string>{
                                {"game/System32File_2/reg.lorn", ReadFile(Join(Join(game, "System32File_2"), "reg.lorn"))}}));
}
#endif

}  // namespace
