/*
 * Gives the programs their common frame. run_program calls run_flow, which prepares the process,
 * expands the raw command line into the argument list and then calls the program's flow; each
 * failure it catches becomes one message on standard error and exit status 2. The helpers that the
 * flows use write through the buffered standard output, and print_banner and print_usage flush it
 * at once. After the run, run_program may hold the console window open until Enter is pressed.
 */
#include "program.hpp"

#include <cstdio>
#include <exception>
#include <new>

#include "channel.hpp"
#include "command_line.hpp"
#include "error.hpp"
#include "platform.hpp"

namespace drovenna {

namespace {

// Standard error gets whole messages, written at once; a failure there has
// nowhere left to be reported.
void print_error(std::string_view text) noexcept {
    // Every exception is swallowed here, even one from getting standard error itself: print_error
    // is noexcept, so an exception leaving it would end the process.
    try {
        out_channel& err = standard_error();
        output_bytes(err, text);
        flush(err);
    } catch (...) {
    }
}

}  // namespace

const std::string& argument(const argument_list& args, std::size_t i) {
    // The check comes before the index, so a list that is too short raises instead of reading past
    // its end.
    if (i >= args.size()) raise_invalid_argument("index out of bounds");
    return args[i];
}

void print(std::string_view text) { output_bytes(standard_output(), text); }

void print_banner(std::string_view title) {
    print(title);
    print("Free rewrite for the Drovenna translation and modding community\n\n\n");
    flush(standard_output());
}

void print_usage(const argument_list& args, std::initializer_list<std::string_view> usage) {
    // Goes through argument, so an empty list raises here instead of printing a usage line with no
    // program name.
    const std::string& name = argument(args, 0);
    print("Syntax : ");
    print(name);
    for (auto piece : usage) print(piece);
    flush(standard_output());
}

bool usage_needed(const argument_list& args, std::size_t expected, std::initializer_list<std::string_view> usage) {
    if (args.size() == expected) return false;
    print_usage(args, usage);
    return true;
}

void refuse_same_file(const in_channel& input, const std::string& output_path, std::string_view what) {
    if (is_file_of(input, output_path)) {
        fail(std::string(output_path) + ": is " + std::string(what) + "; refusing to overwrite it");
    }
}

namespace {

// The run itself: its exit status.
int run_flow(int argc, char** argv, main_flow flow) {
    platform::prepare_process();

    argument_list args;
    try {
        // Expansion runs before the flow, so a failure there is reported here with status 2 and
        // the flow never starts.
        args = expand_arguments(platform::raw_arguments(argc, argv));
    } catch (const error& e) {
        print_error(e.text);
        return 2;
    } catch (const std::bad_alloc&) {
        print_error("Out of memory while expanding command line\n");
        return 2;
    }

    int status = 0;
    try {
        status = flow(args);
    } catch (const error& e) {
        std::string line;
        // Composing the text allocates; if that runs out of memory, the fixed out-of-memory line
        // is printed instead, so reporting the error cannot itself throw out of this handler.
        bool composed = true;
        try {
            line = "Fatal error: exception " + compose_error_text(e) + "\n";
        } catch (const std::bad_alloc&) {
            composed = false;
        }
        flush_all();
        print_error(composed ? std::string_view(line) : std::string_view("Fatal error: out of memory\n"));
        return 2;
    } catch (const std::bad_alloc&) {
        flush_all();
        print_error("Fatal error: out of memory\n");
        return 2;
    } catch (const std::exception& e) {
        flush_all();
        print_error(std::string("Fatal error: internal error: ") + e.what() + "\n");
        return 2;
    }
    flush_all();
    return status;
}

}  // namespace

bool waits_for_enter(const platform::console_facts& console) {
    // All three must hold: for example, output redirected to a file makes output_is_console false,
    // and the run ends with no prompt.
    return console.processes == 1 && console.input_is_console && console.output_is_console;
}

int run_program(int argc, char** argv, main_flow flow) {
    const int status = run_flow(argc, argv, flow);
    // Everything is out (each way out of run_flow flushes): the last thing
    // the window shows is the program's own output, then the prompt.
    if (waits_for_enter(platform::facts_of_console())) platform::wait_for_enter(enter_prompt);
    return status;
}

}  // namespace drovenna
