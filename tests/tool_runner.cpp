/*
 * Runs the command line tools for the end-to-end tests and builds the texts the tests compare
 * against. run_once finds the program from an environment variable or a built-in default, may put
 * a runner command in front of it, and spawns it in the test's folder. Standard input comes from
 * /dev/null, while standard output and standard error go to files that are read back and removed.
 * When DROVENNA_TARGET is "windows", run_tool makes a second attempt at a run that printed nothing
 * and failed, and console gives every expected text CRLF line ends. temp_dir and the file helpers
 * serve the tests' folders.
 */
#include "tool_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

// The process environment, handed unchanged to each spawned child.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// A name other than the four tools throws invalid_argument. The DROVENNA_* macros are the defaults
// when no variable is set.
std::string program_file(const std::string& tool) {
    if (tool == "extract") return env_or("DROVENNA_EXTRACT", DROVENNA_EXTRACT);
    if (tool == "extractor") return env_or("DROVENNA_EXTRACTOR", DROVENNA_EXTRACTOR);
    if (tool == "tablebuild") return env_or("DROVENNA_TABLEBUILD", DROVENNA_TABLEBUILD);
    if (tool == "lbacheck") return env_or("DROVENNA_LBACHECK", DROVENNA_LBACHECK);
    throw std::invalid_argument("unknown tool " + tool);
}

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

bool windows_target() { return env_or("DROVENNA_TARGET", "") == "windows"; }

// Puts '\r' before each '\n' for the Windows target: "a\nb" becomes "a\r\nb".
std::string console(const std::string& text) {
    if (!windows_target()) return text;
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

namespace {

run_result run_once(const std::string& tool, const std::vector<std::string>& args, const fs::path& dir) {
    // DROVENNA_RUNNER is split at whitespace into leading words. With "wine", argv becomes wine,
    // the program file, then the arguments, and the file spawned is "wine".
    std::vector<std::string> argv = split_words(env_or("DROVENNA_RUNNER", ""));
    std::string file = program_file(tool);
    if (argv.empty()) {
        argv.push_back(tool);  // the name as typed; the file is given to spawn apart
    } else {
        argv.push_back(file);
        file = argv.front();
    }
    argv.insert(argv.end(), args.begin(), args.end());

    // The capture files live in the run's folder and are removed after they are read.
    fs::path out_path = dir / ".stdout", err_path = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // raw points into the strings of argv, so argv must stay unchanged until the spawn returns.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    // The child starts in `dir`, so tests name their files relatively.
    fs::path here = fs::current_path();
    // The working directory belongs to the whole test process, so it is set back right after the
    // spawn and before rc is checked.
    fs::current_path(dir);
    pid_t pid = -1;
    // A name with no slash is searched on PATH by posix_spawnp; a name with a slash is used as a
    // path by posix_spawn.
    int rc = file.find('/') == std::string::npos
                 ? posix_spawnp(&pid, file.c_str(), &actions, nullptr, raw.data(), environ)
                 : posix_spawn(&pid, file.c_str(), &actions, nullptr, raw.data(), environ);
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    // The file actions are already destroyed here, so the throw leaks none.
    if (rc != 0) throw std::runtime_error("cannot start " + file);

    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result result;
    // A run ended by a signal is reported as 128 plus the signal number, as shells do; for
    // example, signal 9 gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

}  // namespace

run_result run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& dir) {
    run_result result = run_once(tool, args, dir);
    // Wine now and then fails to start a program: the run ends with a
    // status other than 0 and nothing on standard output, where every run
    // of ours that starts prints its banner first. Such a run is made once
    // more; a program that really prints nothing does the same again.
    if (windows_target() && result.status != 0 && result.out.empty()) result = run_once(tool, args, dir);
    return result;
}

// Any tool not named here, tablebuild among them, gets the rebuilder's title.
std::string expected_banner(const std::string& tool) {
    std::string title = tool == "extract"     ? "Drovenna II/Drovenna III LBA Extractor\n"
                        : tool == "extractor" ? "Drovenna I LBA Extractor\n"
                        : tool == "lbacheck"  ? "Drovenna LBA Checker\n"
                                              : "DrovennaI/Drovenna II/Drovenna III LBA Rebuilder\n";
    return console(title + "Free rewrite for the Drovenna translation and modding community\n\n\n");
}

// The last branch covers every other name, and its text is the rebuilder's syntax.
std::string expected_usage(const std::string& tool) {
    std::string text = "Syntax : " + tool;
    if (tool == "extract") {
        text +=
            " 00file lbaname\nWhere 00file is the name of the compressed table of the game\n"
            "and lbaname the name of the file in which you want to uncompress it.\n\n";
    } else if (tool == "extractor") {
        text +=
            " table output_lba\n\nWhere 00file is the name of the compressed table of the game\n"
            "and lbaname the name of the file in which you want to uncompress it.\n\n";
    } else if (tool == "lbacheck") {
        text +=
            " 00file lbaname [new00file] [--map FILE.svg]\n\nWhere 00file is the table file the listing was extracted from,\n"
            "lbaname is the listing to check before tablebuild runs,\n"
            "and new00file, if given, the new table that tablebuild wrote from them.\n"
            "With --map, FILE.svg is a picture of where the listing puts every file on the disc.\n\n";
    } else {
        text +=
            " old00file newlbaname new00filename\n\nWhere old00file is the old compressed table file,\n"
            "newlbaname is the name of the uncompressed table built by the repacker\n"
            "and new00filename is your new compressed table name\n\n";
    }
    return console(text);
}

std::string fatal_line(const std::string& error_text) { return console("Fatal error: exception " + error_text + "\n"); }

// The folder name joins the process id with a random number, so runs side by side do not collide.
temp_dir::temp_dir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("drovenna-e2e-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path);
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // Owner permissions are added back on the folder before removal, so a test that took them away
    // does not keep the folder from being removed; all errors are ignored.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string hex_bytes(const std::string& hex) {
    std::string bytes;
    std::istringstream in(hex);
    std::string word;
    while (in >> word) bytes += static_cast<char>(std::stoi(word, nullptr, 16));
    return bytes;
}

fs::path examples_dir() { return env_or("DROVENNA_EXAMPLES", DROVENNA_EXAMPLES); }

}  // namespace e2e
