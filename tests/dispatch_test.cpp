// The top-level walk and object dispatch, the end of a run and the runs after
// it, and the failure channel.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include "asf_demux_private.h"
#include "recorder.h"

using namespace asf_test;

namespace {

// Tests that expect a raw_object line for this GUID expect it under the name "Unknown", so it
// stands for an object the dispatcher has no table row for.
const char kUnknown[] = "12345678-9ABC-DEF0-1122-334455667788";

// Builds the trace line expected for one raw_object body. body_length is passed apart from body
// because the two may differ: when a Size below 24 wraps, the line carries a length near 2^64
// while the data is only what was left of the input.
std::string raw_line(const std::string &name, const std::string &guid_text_form,
                     uint64_t body_length, const Bytes &body) {
    return "raw_object " + name + " " + guid_text_form +
           " body_length=" + std::to_string(body_length) + " data=" + hex(body.data(), body.size());
}

// The trace and consumption of `input` are the same at every cut, and the
// same consumption with every slot empty.
void expect_at_every_cut(const Bytes &input, const std::vector<std::string> &trace,
                         const std::string &how_it_ends) {
    // Each cut is demuxed twice, first with the default slots and then with none, so a parser that
    // reads differently when nobody listens shows up as a difference in consumption.
    for (const auto &sizes : every_cut(input)) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        const Outcome o = demux(input, sizes);
        EXPECT_EQ(o.trace, trace);
        // Error text and offset are joined into one string. A passing run has an empty error, so
        // its string starts with a space: an input of 53 bytes that passes ends as " 53".
        EXPECT_EQ(o.error + " " + std::to_string(o.offset), how_it_ends);
        EXPECT_TRUE(o.violations.empty()) << testing::PrintToString(o.violations);
        EXPECT_EQ(consumption(demux(input, sizes, 0)), consumption(o));
    }
}

}  // namespace

// Checks that the walk names objects by where they stand. File Properties, Header Extension and
// Codec List Objects get their own handling or name only inside the Header Object; at the top
// level the same GUIDs come out as "Unknown" with their bodies untouched.
TEST(Dispatch, TopLevelObjectsAreDispatchedInTheOrderTheyCome) {
    const Bytes body = ramp(5, 0x30);
    const Bytes content = ramp(3, 0x70);
    const Bytes fp = file_properties(FileProperties());
    struct Case {
        const char *what;
        Bytes input;
        std::vector<std::string> trace;
    };
    // Objects with an empty body add no line to a trace, which is why the second object of the
    // unnamed row and the 24-byte object between the two headers are missing from the expected
    // lines. The length of 80 is a 104-byte File Properties Object less its 24-byte object header,
    // and 22 is the 46-byte empty extension less the same.
    const Case cases[] = {
        {"nothing at all", {}, {}},
        {"an unnamed object",
         object(kUnknown, body) + object(kUnknown, {}),
         {raw_line("Unknown", kUnknown, 5, body)}},
        {"a File Properties Object outside the Header Object",
         fp + object(kUnknown, body),
         {raw_line("Unknown", guids::file_properties, 80, Bytes(fp.begin() + 24, fp.end())),
          raw_line("Unknown", kUnknown, 5, body)}},
        {"header objects outside the Header Object stay unknown",
         header_extension({}) + object(guids::codec_list, content),
         {raw_line("Unknown", guids::header_extension, 22, repeat(0xEE, 16) + le16(6) + le32(0)),
          raw_line("Unknown", guids::codec_list, 3, content)}},
        {"two Header Objects in a row, with an object of size 24 between",
         header_object({object(guids::content_description, content)}) + object(kUnknown, {}) +
             header_object({object(guids::codec_list, body)}),
         {raw_line("ASF_Content_Description_Object", guids::content_description, 3, content),
          raw_line("ASF_Codec_List_Object", guids::codec_list, 5, body)}},
    };
    // Every input here must be consumed whole. In the unnamed row that is 29 + 24 bytes, so the
    // expected ending is " 53".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_at_every_cut(c.input, c.trace, " " + std::to_string(c.input.size()));
    }
}

// The input has 24 + 20 = 44 bytes. The first buffer of 30 leaves 6 body bytes after the object
// header, the second gives 5, and the third holds the last 9, so the chunks start at body offsets
// 0, 6 and 11. Each call repeats the full body_length of 20.
TEST(Dispatch, BodyInThreeBuffersArrivesInThreeCallsThatAddUp) {
    const Bytes input = object(kUnknown, ramp(20));
    Recorder r(input, {30, 5, 100});
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), 1);
    asf_demux_destroy(d);
    const std::string key = "raw_object Unknown " + std::string(kUnknown) + " body_length=20";
    EXPECT_EQ(r.calls(), (std::vector<std::string>{key + " data=" + hex(ramp(20).data(), 6),
                                                   key + " data=" + hex(ramp(20).data() + 6, 5),
                                                   key + " data=" + hex(ramp(20).data() + 11, 9)}));
    // Three reads bring the buffers and a fourth ends the run.
    EXPECT_EQ(r.read_calls, 4);
}

TEST(Dispatch, EmptyBodyMakesNoCallAndNoRead) {
    // The input ends right after a 24-byte object: the only further read is
    // the one for the next object header.
    Recorder r(object(kUnknown, {}) + object(kUnknown, {}), {24});
    // A result other than the usual 1 shows that the value comes from the read that ended this
    // run.
    r.end_result = 9;
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), 9);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.read_calls, 3);
    // Had the empty body asked for bytes, the end would have come inside the second object and
    // counted as truncation. Zero shows that read ended the run between two objects.
    EXPECT_EQ(asf_demux_truncated(d), 0);
    asf_demux_destroy(d);
}

// A Size below 24 makes the body length wrap: the object takes the rest of
// the input, whether it is delivered or skipped, until read ends the run.
TEST(Dispatch, SizeBelowTwentyFourTakesTheRestOfTheInput) {
    // The three sizes give body lengths of 2^64 - 24, 2^64 - 23 and 2^64 - 1, the two ends of the
    // wrapping range and one value between.
    for (uint64_t Size : {0, 1, 23}) {
        SCOPED_TRACE(Size);
        // These 39 bytes begin with a well-formed Header Object, which must still arrive as body
        // bytes and not be parsed.
        const Bytes rest = header_object({}) + ramp(9);
        const Bytes input = object_with_size(kUnknown, Size, {}) + rest;
        for (const auto &sizes : buffer_patterns()) {
            const Outcome o = demux(input, sizes);
            const uint64_t body_length = Size - 24;  // 2^64 - 24 + Size
            EXPECT_EQ(o.trace,
                      (std::vector<std::string>{raw_line("Unknown", kUnknown, body_length, rest)}));
            // The wrapped length is no format error. The run ends by read's own value, with
            // truncated set because the object was still owed bytes.
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.error, "");
            EXPECT_EQ(o.offset, input.size());
            EXPECT_EQ(o.truncated, 1);
            EXPECT_EQ(consumption(demux(input, sizes, 0)), consumption(o));
        }
    }
}

// A run can be ended by read or by a delivery callback, and both paths are tried with each value.
// Negative and extreme values must not be taken for a failure: get_error stays null, and that is
// how a caller tells its own value from a failed check.
TEST(Dispatch, TheValueThatEndsARunComesBackUnchanged) {
    for (int32_t value : {1, -1, 42, INT32_MAX, INT32_MIN + 1, INT32_MIN}) {
        SCOPED_TRACE(value);
        // read stops at once: nothing else is called.
        Recorder r(Bytes{}, {});
        r.end_result = value;
        const asf_demux_callbacks c = r.callbacks();
        asf_demux_state *d = asf_demux_create(&c, &r);
        EXPECT_EQ(asf_demux(d), value);
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(r.read_calls, 1);
        EXPECT_EQ(asf_demux_get_error(d), nullptr);
        asf_demux_destroy(d);

        // payload stops the run inside the Data Object.
        FileProperties fp;
        // Matches the single packet put into the Data Object below.
        fp.Data_Packets_Count = 1;
        Payload p;
        p.data = ramp(4);
        const Bytes file = header_object({file_properties(fp)}) +
                           data_object({data_packet(PacketOptions(), {normal_payload(p, false)})});
        Recorder q(file, {});
        // The first payload call returns payload_result and so ends the run. The count of one
        // checked below shows that nothing more is delivered after it.
        q.stop_after_payloads = 1;
        q.payload_result = value;
        const asf_demux_callbacks qc = q.callbacks();
        asf_demux_state *qd = asf_demux_create(&qc, &q);
        EXPECT_EQ(asf_demux(qd), value);
        EXPECT_EQ(q.payload_calls, 1);
        EXPECT_EQ(asf_demux_get_error(qd), nullptr);
        asf_demux_destroy(qd);
    }
}

TEST(Dispatch, NoSlotButReadConsumesEverythingAndDeliversNothing) {
    FileProperties fp;
    fp.Data_Packets_Count = 1;
    Payload p;
    p.data = ramp(4);
    // The mix holds File Properties, a stream with codec data, a bitrate record, a named object, a
    // data packet, an index and an unnamed object, so that many different delivery paths meet an
    // empty slot in one run.
    const Bytes file =
        header_object(
            {file_properties(fp), audio_stream_properties(1, 0x161, 2, 8000, 1000, 64, 16, ramp(3)),
             stream_bitrate_properties({{1, 64000}}), object(guids::codec_list, ramp(7))}) +
        data_object({data_packet(PacketOptions(), {normal_payload(p, false)})}) +
        simple_index(10000000, {{0, 1}}) + object(kUnknown, ramp(3));
    for (const auto &sizes : buffer_patterns()) {
        Recorder r(file, sizes);
        // Must be set before callbacks() is called, since that call builds the struct from the
        // slots chosen at that moment.
        r.slots = 0;
        const asf_demux_callbacks c = r.callbacks();
        asf_demux_state *d = asf_demux_create(&c, &r);
        EXPECT_EQ(asf_demux(d), 1);
        EXPECT_EQ(asf_demux_get_error(d), nullptr);
        EXPECT_EQ(asf_demux_offset(d), file.size());
        EXPECT_TRUE(r.events.empty());
        asf_demux_destroy(d);
    }
}

// After a run that read ended, wherever it ended, the next run starts with a
// read call and parses the new input from its start, as a fresh demuxer would.
TEST(Dispatch, SecondRunAfterReadEndedItStartsAFreshInput) {
    const Bytes fresh =
        header_object({object(guids::codec_list, ramp(6))}) + object(kUnknown, ramp(2));
    const Bytes unknown = object(kUnknown, ramp(4));
    const Bytes header = header_object({object(guids::codec_list, ramp(6))});
    // truncated is what the first run must report: 0 only when its input stops between two
    // objects.
    struct Case {
        const char *what;
        Bytes first_input;
        unsigned first_slots;
        int32_t truncated;
    };
    // The unnamed object has 28 bytes. Ten of them stop inside its 24-byte object header, and 26
    // leave two of its four body bytes unread. The Header Object has 60 bytes: 27 stop halfway
    // through its six bytes of fields, and three fewer than 60 stop in the nested body.
    const Case cases[] = {
        {"at an object boundary", unknown, kAllSlots, 0},
        {"inside an object header", Bytes(unknown.begin(), unknown.begin() + 10), kAllSlots, 1},
        {"inside a body being delivered", Bytes(unknown.begin(), unknown.begin() + 26), kAllSlots,
         1},
        {"inside a body being skipped", Bytes(unknown.begin(), unknown.begin() + 26), 0, 1},
        {"inside a Header Object's fields", Bytes(header.begin(), header.begin() + 27), kAllSlots,
         1},
        {"inside an object nested in the Header Object", Bytes(header.begin(), header.end() - 3),
         kAllSlots, 1},
    };
    for (const Case &c : cases) {
        for (const std::vector<size_t> &sizes :
             std::vector<std::vector<size_t>>{{}, {1}, {3}, {7}}) {
            SCOPED_TRACE(std::string(c.what) + " " + testing::PrintToString(sizes));
            Recorder r(c.first_input, sizes);
            r.slots = c.first_slots;
            asf_demux_callbacks callbacks = r.callbacks();
            asf_demux_state *d = asf_demux_create(&callbacks, &r);
            EXPECT_EQ(asf_demux(d), 1);
            EXPECT_EQ(asf_demux_truncated(d), c.truncated);
            EXPECT_EQ(asf_demux_offset(d), c.first_input.size());
            // The recorder keeps adding to the same lists over both runs, so these marks are
            // needed to tell the second run's events and reads from the first's.
            const size_t first_events = r.events.size();
            const long first_reads = r.read_calls;

            r.input = fresh;
            r.position = 0;
            // Differs from the first run's 1, so a stale result cannot pass.
            r.end_result = 5;
            r.slots = kAllSlots;
            // The demuxer was given the address of this struct, and the test relies on it seeing
            // the new contents. The case with first_slots 0 would otherwise deliver nothing in the
            // second run.
            callbacks = r.callbacks();  // slots may change between runs
            EXPECT_EQ(asf_demux(d), 5);
            EXPECT_EQ(asf_demux_get_error(d), nullptr);
            EXPECT_EQ(asf_demux_truncated(d), 0);
            // The offset counts over the whole life of the demuxer and does not restart with a
            // run: after the 28-byte first input, the 86 fresh bytes end at 114.
            EXPECT_EQ(asf_demux_offset(d), c.first_input.size() + fresh.size());

            // The yardstick is a new demuxer that sees only the fresh input, cut the same way.
            Recorder alone(fresh, sizes);
            const asf_demux_callbacks alone_callbacks = alone.callbacks();
            asf_demux_state *a = asf_demux_create(&alone_callbacks, &alone);
            asf_demux(a);
            asf_demux_destroy(a);
            std::vector<std::string> second_run;
            for (size_t i = first_events; i < r.events.size(); i++) {
                second_run.push_back(r.events[i].key + " " + r.events[i].data);
                // Chunks of the second run must come from buffers handed out after the first run's
                // last read, never from one left over.
                EXPECT_GT(r.events[i].buffer_index, first_reads);
            }
            std::vector<std::string> expected;
            for (const Event &e : alone.events) expected.push_back(e.key + " " + e.data);
            EXPECT_EQ(second_run, expected);
            EXPECT_EQ(r.read_calls - first_reads, alone.read_calls);
            EXPECT_TRUE(r.violations.empty());
            asf_demux_destroy(d);
        }
    }
}

// After payload stopped a run, the next run goes on in the same buffer with
// the byte after the last chunk, as the start of a new top-level object.
TEST(Dispatch, SecondRunAfterPayloadEndedItReadsOnInTheSameBuffer) {
    FileProperties fp;
    fp.Data_Packets_Count = 1;
    Payload p;
    p.data = ramp(37);  // fills the 64-byte packet: no padding after it
    const Bytes file = header_object({file_properties(fp)}) +
                       data_object({data_packet(PacketOptions(), {normal_payload(p, false)})}) +
                       object(kUnknown, ramp(3));
    Recorder r(file, {});
    // With only these two slots filled, the last recorded call after the second run is the
    // trailing object's.
    r.slots = kPayload | kRawObject;
    r.stop_after_payloads = 1;
    r.payload_result = -3;
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), -3);
    EXPECT_EQ(asf_demux_get_error(d), nullptr);
    EXPECT_EQ(asf_demux_truncated(d), 0);
    // The 27 bytes still unread are the trailing object: 24 of object header and 3 of body.
    EXPECT_EQ(asf_demux_offset(d), file.size() - 27);
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(r.calls().back(), raw_line("Unknown", kUnknown, 3, ramp(3)));
    // The second run takes the trailing object from the buffer it already has. Its only read is
    // the one that ends it.
    EXPECT_EQ(r.read_calls, 2);
    asf_demux_destroy(d);
}

// The check fails just after the byte of 3 is read: 24 bytes of object header and 6 of fields put
// it at byte 30. A failed check is not truncation, so that flag stays 0.
TEST(FailureChannel, FailedCheckIsReportedOnceAndForAll) {
    const Bytes bad = header_object({object(guids::codec_list, ramp(2))}, /*Reserved2=*/3);
    for (const auto &sizes : buffer_patterns()) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        Recorder r(bad, sizes);
        const asf_demux_callbacks c = r.callbacks();
        asf_demux_state *d = asf_demux_create(&c, &r);
        EXPECT_EQ(asf_demux_get_error(d), nullptr);
        EXPECT_EQ(asf_demux(d), ASF_DEMUX_FORMAT_ERROR);
        const asf_demux_error *error = asf_demux_get_error(d);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(describe(error),
                  "asf_header: parse_ASF_Header_Object: BYTE_get(asf_demux_state, "
                  "&position_in_object) == 0x02 (at byte 30)");
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(asf_demux_truncated(d), 0);
        const long reads = r.read_calls;
        const uint64_t offset = asf_demux_offset(d);

        // A later run fails at once, reading and calling nothing, even when
        // good input is waiting.
        r.input = object(kUnknown, ramp(3));
        r.position = 0;
        // Two attempts show that a refused run does not clear the failure either. The error
        // pointer must stay the same as well as its text.
        for (int again = 0; again < 2; again++) {
            EXPECT_EQ(asf_demux(d), ASF_DEMUX_FORMAT_ERROR);
            EXPECT_EQ(asf_demux_get_error(d), error);
            EXPECT_EQ(describe(asf_demux_get_error(d)), describe(error));
        }
        EXPECT_EQ(r.read_calls, reads);
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(asf_demux_offset(d), offset);
        asf_demux_destroy(d);
    }
}

// A caller that shrinks the buffer behind the reader's back, through the
// buffer_size address its read callback kept, is stopped at the next reader
// call with the byte offset where it happened.
TEST(FailureChannel, BufferShrunkByTheCallerFailsTheCommonCheck) {
    // The first object takes bytes 0 to 33 and the second 34 to 61. Both lambdas capture nothing,
    // as a plain function pointer requires, and reach this state through user.
    struct Feed {
        Bytes input = object(kUnknown, ramp(10)) + object(kUnknown, ramp(4));
        uint64_t *kept_size = nullptr;
        int reads = 0;
        int raw_calls = 0;
    } feed;
    asf_demux_callbacks callbacks = {};
    callbacks.read = [](void *user, const uint8_t **buffer, uint64_t *size) -> int32_t {
        Feed *f = static_cast<Feed *>(user);
        if (f->reads++) return 1;
        // Keeps the address so that raw_object can change the size later, in the middle of the
        // run.
        f->kept_size = size;
        *buffer = f->input.data();
        *size = f->input.size();
        return 0;
    };
    callbacks.raw_object = [](void *user, const uint8_t *, const char *, const uint8_t *, uint64_t,
                              uint64_t) -> int32_t {
        // By now the reader has moved on to position 34. Cutting the size to 20 breaks the rule
        // that the position stays within the buffer, and the next reader call reports it at byte
        // 34.
        Feed *f = static_cast<Feed *>(user);
        f->raw_calls++;
        *f->kept_size = 20;
        return 0;
    };
    asf_demux_state *d = asf_demux_create(&callbacks, &feed);
    EXPECT_EQ(asf_demux(d), ASF_DEMUX_FORMAT_ERROR);
    EXPECT_EQ(describe(asf_demux_get_error(d)),
              "common: BYTES_split: asf_demux_state->position_in_buffer <= "
              "asf_demux_state->buffer_size (at byte 34)");
    // The second object is never delivered and no new buffer is asked for, since the check comes
    // before either.
    EXPECT_EQ(feed.raw_calls, 1);
    EXPECT_EQ(feed.reads, 1);
    asf_demux_destroy(d);
}

// An exception thrown by a callback passes through the library's frames,
// which hold nothing to release; the next run starts afresh.
TEST(Lifecycle, ExceptionFromACallbackPassesThrough) {
    struct Feed {
        Bytes input = object(kUnknown, ramp(4)) + object(kUnknown, ramp(2));
        int reads = 0;
        int raw_calls = 0;
    } feed;
    asf_demux_callbacks callbacks = {};
    callbacks.read = [](void *user, const uint8_t **buffer, uint64_t *size) -> int32_t {
        Feed *f = static_cast<Feed *>(user);
        // The second read returns 2, which is the result expected of the run after the exception.
        if (f->reads++) return 2;
        *buffer = f->input.data();
        *size = f->input.size();
        return 0;
    };
    callbacks.raw_object = [](void *user, const uint8_t *, const char *, const uint8_t *,
                              uint64_t, uint64_t body_length) -> int32_t {
        // The count goes up before the throw, so only the first call throws. The second call must
        // see body_length 2, which shows that the next run started at byte 28, behind the body
        // whose delivery was broken off.
        if (static_cast<Feed *>(user)->raw_calls++ == 0) throw std::runtime_error("stop");
        EXPECT_EQ(body_length, 2u);
        return 0;
    };
    asf_demux_state *d = asf_demux_create(&callbacks, &feed);
    EXPECT_THROW(asf_demux(d), std::runtime_error);
    EXPECT_EQ(asf_demux(d), 2);
    EXPECT_EQ(feed.raw_calls, 2);
    EXPECT_EQ(asf_demux_get_error(d), nullptr);
    asf_demux_destroy(d);
}

TEST(Lifecycle, DestroyAcceptsNull) { asf_demux_destroy(nullptr); }

TEST(Lifecycle, FilePropertiesFieldsAreZeroUntilTheFirstFilePropertiesObject) {
    Recorder r(header_object({object(guids::codec_list, ramp(2))}), {});
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    // The fields are looked at before each run: once straight after creation, and once after a run
    // whose Header Object held only a Codec List Object.
    for (int run = 0; run < 2; run++) {
        const uint8_t zero_id[16] = {};
        EXPECT_EQ(std::memcmp(d->File_ID, zero_id, 16), 0);
        EXPECT_EQ(d->File_Size, 0u);
        EXPECT_EQ(d->Data_Packets_Count, 0u);
        EXPECT_EQ(d->Preroll, 0u);
        EXPECT_EQ(d->Minimum_Data_Packet_Size, 0u);
        EXPECT_EQ(d->Maximum_Data_Packet_Size, 0u);
        EXPECT_EQ(d->Broadcast_Flag, 0);
        EXPECT_EQ(d->Seekable_Flag, 0);
        EXPECT_EQ(asf_demux(d), 1);
    }
    asf_demux_destroy(d);
}

TEST(Guid, MatchComparesTheSixteenBytesOnly) {
    // Name and handler differ on purpose; only the GUID bytes may decide. Changing the last byte
    // below then catches a comparison that stops short of sixteen.
    GUID_entry a = {"one", {1, 2, 3}, nullptr};
    GUID_entry b = {"two", {1, 2, 3}, GUID_unimplemented};
    EXPECT_EQ(GUID_match(a, b), 1);
    b.guid[15] = 1;
    EXPECT_EQ(GUID_match(a, b), 0);
}

TEST(Guid, GetKeepsAtMost255CharactersOfTheName) {
    Recorder r(guid(kUnknown), {});
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    const std::string long_name(300, 'x');
    GUID_entry entry;
    // Filling the entry with a nonzero byte makes a missing terminator visible: the name would run
    // on past its 255 characters and the comparison would fail.
    std::memset(&entry, 0x5A, sizeof entry);
    uint64_t position = 0;
    // GUID_get is called here outside asf_demux, so the test has to set the jump target itself. A
    // nonzero return from setjmp means that the reader ended the run instead of returning.
    if (setjmp(d->return_point) == 0)
        GUID_get(d, &position, &entry, long_name.c_str(), GUID_unimplemented);
    else
        ADD_FAILURE() << "the run ended";
    EXPECT_EQ(std::string(entry.name), long_name.substr(0, 255));
    EXPECT_EQ(guid_text(entry.guid), kUnknown);
    EXPECT_EQ(entry.handler, GUID_unimplemented);
    EXPECT_EQ(position, 16u);
    asf_demux_destroy(d);
}
