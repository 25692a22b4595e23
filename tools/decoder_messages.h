/*
 * decoder_messages.h - what the codecs under libsndfile print, as qv's own
 * lines.
 *
 * libsndfile creates its decoders' handles itself, and libmpg123 prints its
 * notes and errors straight to standard error ("[src/libmpg123/id3.c:...]
 * error: ...", "Note: Illegal Audio-MPEG-Header ..."), which would break the
 * rule that every line qv prints there starts with "qv: ". While a
 * libsndfile call on an input runs, standard error (descriptor 2) points
 * into an anonymous memory file instead; afterwards it is put back and what
 * the call wrote is printed as "qv: IN: <line>", control bytes replaced by
 * '?'. Between the calls standard error is the real one, so the progress bar
 * and qv's own reports go where they always went. Where the memory file
 * cannot be made, calls run as they are. Descriptor 2 is never one of qv's
 * files, even when qv was started with it closed (main() holds it with
 * /dev/null), so redirecting it takes nothing from libsndfile.
 */
#ifndef QV_DECODER_MESSAGES_H
#define QV_DECODER_MESSAGES_H

#include <string>
#include <utility>

namespace qvtool {

/* Routes descriptor 2 into the capture while it lives, and reprints what
 * arrived when it ends. Not nested; one thread. At most a fixed number of
 * lines is printed per process (a damaged MP3 makes libmpg123 print one per
 * bad frame); one more line says that the rest was left out. */
class DecoderMessages {
  public:
    explicit DecoderMessages(const std::string &source);
    ~DecoderMessages();
    DecoderMessages(const DecoderMessages &) = delete;
    DecoderMessages &operator=(const DecoderMessages &) = delete;

  private:
    const std::string &source_;
    int saved_ = -1; /* the real standard error, while redirected */
};

/* Runs `call` (a libsndfile call on the input named `source`) with what the
 * decoders print reprinted as qv's lines. */
template <typename Call> auto with_decoder_messages(const std::string &source, Call &&call) {
    DecoderMessages capture(source);
    return std::forward<Call>(call)();
}

} // namespace qvtool

#endif
