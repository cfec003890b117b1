/*
 * Implements the buffered channels of channel.hpp over the platform layer. An input channel is
 * owned through unique_ptr and refills its 4096-byte buffer a block at a time. Output channels
 * made by open_out or adopt_out are heap objects listed in a registry in opening order, and
 * close_out is what frees them. System errors become Sys_error raises carrying the platform's
 * reason, with the path in front where one is known, and flush_all walks the registry so buffered
 * output can still be written when a run stops early.
 */
#include "channel.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "error.hpp"

namespace drovenna {

namespace {

[[noreturn]] void raise_system(int code) { raise_sys_error(platform::error_reason(code)); }

out_channel& make_standard_channel(out_channel& channel, platform::file file) {
    channel.file = file;
    channel.open = true;
    channel.text = true;
    return channel;
}

// Open output channels in opening order; standard output comes first.
// Never destroyed: a run that stops on an error leaves its channels open and
// registered until the process ends, and they must stay reachable (and
// flushable) through the registry until then.
std::vector<out_channel*>& registry() {
    // Building the registry calls standard_output(), so standard output is the first entry
    // whichever channel is opened first.
    static auto& channels = *new std::vector<out_channel*>{&standard_output()};
    return channels;
}

}  // namespace

// Input -----------------------------------------------------------------

in_channel::~in_channel() {
    if (open) platform::close_file(file);
}

std::unique_ptr<in_channel> open_in(const std::string& path) {
    auto channel = std::make_unique<in_channel>();
    // On failure the unique_ptr frees the channel as the raise leaves; `open` is still false, so
    // the destructor closes nothing.
    if (int code = platform::open_for_reading(path, channel->file)) {
        raise_sys_error(path + ": " + platform::error_reason(code));
    }
    channel->open = true;
    return channel;
}

void raise_position_too_large() { raise_sys_error("Result too large"); }

void raise_file_error(const std::string& path, int code) { raise_sys_error(path + ": " + platform::error_reason(code)); }

int read_small_file(const std::string& path, std::int64_t max_bytes, std::string& contents) {
    contents.clear();
    platform::file f;
    if (int code = platform::open_for_reading(path, f)) return code;
    unsigned char chunk[4096];
    int code = 0;
    // Each read asks for at most what is left up to max_bytes + 1 bytes: with max_bytes 10 the
    // loop ends once 11 bytes are held, and the caller tells the file is too long by that length.
    while (static_cast<std::int64_t>(contents.size()) <= max_bytes) {
        std::int64_t got = 0;
        const std::int64_t want =
            std::min<std::int64_t>(sizeof chunk, max_bytes + 1 - static_cast<std::int64_t>(contents.size()));
        // Stops on an error code or at the end of the file (got 0); the file is closed in either
        // case before the code is returned.
        if ((code = platform::read_some(f, chunk, want, got)) != 0 || got == 0) break;
        contents.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    }
    platform::close_file(f);
    return code;
}

bool load_next_buffer(in_channel& channel) {
    std::int64_t got = 0;
    // The new bytes overwrite the old ones, so earlier bytes can no longer be reached with
    // back_in_buffer.
    if (int code = platform::read_some(channel.file, channel.buffer, channel_buffer_size, got)) {
        raise_system(code);
    }
    // At the end nothing changes: current stays at filled, so a later input_byte comes back here
    // and meets the end again.
    if (got == 0) return false;
    channel.offset += got;
    channel.filled = static_cast<int>(got);
    channel.current = 0;
    return true;
}

int refill(in_channel& channel) {
    if (!load_next_buffer(channel)) raise_end_of_file();
    return channel.buffer[channel.current++];
}

void set_input_position(in_channel& channel, std::int64_t position) {
    // The buffer holds the file's bytes from offset - filled up to offset, and a target in that
    // range, its end included, needs no seek; with offset 8192 and filled 4096, position 5000 sets
    // current to 904.
    std::int64_t buffer_start = channel.offset - channel.filled;
    if (position >= buffer_start && position <= channel.offset) {
        channel.current = static_cast<int>(position - buffer_start);
        return;
    }
    if (int code = platform::seek_to(channel.file, position)) raise_system(code);
    // After a seek the buffer is empty with offset at the target, so input_offset gives `position`
    // and the next read fills the buffer from there.
    channel.offset = position;
    channel.current = 0;
    channel.filled = 0;
}

void close_in(in_channel& channel) {
    if (!channel.open) return;
    // Marked closed before the system call, so the destructor does not close the file a second
    // time even when this close fails.
    channel.open = false;
    channel.current = channel.filled = 0;
    if (int code = platform::close_file(channel.file)) raise_system(code);
}

bool is_file_of(const in_channel& channel, const std::string& path) {
    platform::file_identity in_id, path_id;
    // False when either identity cannot be obtained, so a path that cannot be examined never
    // counts as the same file.
    return platform::identity_of_file(channel.file, in_id) && platform::identity_of_path(path, path_id) &&
           in_id == path_id;
}

// Output ----------------------------------------------------------------

out_channel& open_out(const std::string& path) {
    auto channel = std::make_unique<out_channel>();
    if (int code = platform::open_for_writing(path, channel->file)) {
        raise_sys_error(path + ": " + platform::error_reason(code));
    }
    channel->open = true;
    // The caller gets a reference; the object lives until close_out deletes it.
    registry().push_back(channel.get());
    return *channel.release();
}

out_channel& adopt_out(platform::file f) {
    auto channel = std::make_unique<out_channel>();
    channel->file = f;
    channel->open = true;
    registry().push_back(channel.get());
    return *channel.release();
}

namespace {

// Hands the first `count` buffered bytes to the system.
void write_out(out_channel& channel, int count) {
    if (count == 0 || !channel.open) return;
    std::int64_t written = 0;
    int code = platform::write_all(channel.file, channel.buffer, count, channel.text, written);
    // Whatever the system took is gone from the buffer, even when it failed midway.
    if (written > 0) {
        // Bytes after those written move to the front, such as an unfinished line kept by
        // make_room: with used 130 and 100 bytes written, the last 30 bytes shift to index 0.
        if (written < channel.used) {
            std::memmove(channel.buffer, channel.buffer + written, static_cast<std::size_t>(channel.used - written));
        }
        channel.used -= static_cast<int>(written);
        channel.offset += written;
    }
    if (code) raise_system(code);
}

}  // namespace

void flush(out_channel& channel) { write_out(channel, channel.used); }

void make_room(out_channel& channel) {
    if (channel.text) {
        int end = channel.used;
        while (end > 0 && channel.buffer[end - 1] != '\n') --end;
        if (end > 0) {
            write_out(channel, end);
            return;
        }
    }
    flush(channel);
}

void close_out(out_channel& channel) {
    flush(channel);
    auto& channels = registry();
    // Leaves the registry before the close, so flush_all never reaches a deleted channel even when
    // the close below raises.
    channels.erase(std::remove(channels.begin(), channels.end(), &channel), channels.end());
    channel.open = false;
    int code = platform::close_file(channel.file);
    // The two standard channels are statics and must not be deleted.
    if (&channel != &standard_output() && &channel != &standard_error()) delete &channel;
    if (code) raise_system(code);
}

void output_bytes_through(out_channel& channel, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        if (channel.used == channel_buffer_size) make_room(channel);
        std::size_t room = static_cast<std::size_t>(channel_buffer_size - channel.used);
        std::size_t n = std::min(room, left);
        std::memcpy(channel.buffer + channel.used, data, n);
        channel.used += static_cast<int>(n);
        data += n;
        left -= n;
    }
}

out_channel& standard_output() {
    static out_channel channel;
    // The static reference runs the setup once, on the first call.
    static out_channel& ready = make_standard_channel(channel, platform::standard_output());
    return ready;
}

out_channel& standard_error() {
    static out_channel channel;
    static out_channel& ready = make_standard_channel(channel, platform::standard_error());
    return ready;
}

void flush_all() noexcept {
    for (out_channel* channel : registry()) {
        try {
            // Each flush is tried on its own, so a failing channel does not keep the ones after it
            // from being written.
            flush(*channel);
        } catch (...) {
        }
    }
}

}  // namespace drovenna
