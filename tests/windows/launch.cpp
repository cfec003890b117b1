/*
 * Starts a Windows program with a chosen command line and chosen standard handles, waits for it
 * and returns its exit status, and supplies the pieces a caller uses to build that line.
 * run_and_wait converts its UTF-8 arguments with wide, marks the three handles inheritable and
 * passes them to CreateProcessW. quote_argument and typed_name produce the words of the command
 * line, and utf8 converts wide text back to UTF-8.
 */
#include "launch.hpp"

namespace launch {

namespace {

// Handles pass to the child only when marked inheritable.
void make_inheritable(HANDLE h) {
    // Null and INVALID_HANDLE_VALUE handles are skipped and passed on unchanged.
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

bool run_and_wait(const std::string& program_file, const std::string& command_line, const std::string& directory,
                  HANDLE input, HANDLE output, HANDLE error, DWORD& status) {
    make_inheritable(input);
    make_inheritable(output);
    make_inheritable(error);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // This flag makes the child take the three hStd fields, which reach it only because
    // CreateProcessW is also given TRUE for handle inheritance.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line buffer.
    std::wstring line = wide(command_line);
    // An empty directory becomes nullptr in the call below, so the child starts in the caller's
    // current directory.
    const std::wstring file = wide(program_file), folder = wide(directory);
    // The program file is passed separately from the command line, so the first word of the line
    // can be any name and is never used to find the program.
    if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        return false;
    }
    // Only the process handle is needed to wait and to read the exit code.
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    // If GetExitCodeProcess fails, status stays 0.
    status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return true;
}

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures the result in wide characters. The second call fills it. The
    // explicit length means no terminating NUL is counted or stored.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    // Same two-call pattern as wide: measure in bytes, then convert.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are plain unless a quote follows them.
        out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled so the closing quote is not escaped.
    out.append(2 * slashes, '\\');
    out += '"';
    return out;
}

std::string typed_name(const std::string& program_file) {
    // When there is no separator, npos + 1 wraps to 0 and the whole string is kept. For example,
    // C:\games\EXTRACT.EXE gives EXTRACT.
    std::string name = program_file.substr(program_file.find_last_of("\\/:") + 1);
    // The length check means a name that is exactly ".exe" is kept. The suffix is compared in
    // lower case, so ".EXE" is removed too.
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (suffix == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

}  // namespace launch
