// The long-term parse against ffmpeg's own reading of the same slices
// (trace_headers), over encoder output and written slices.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "videojitter/h264_bitstream_parser.h"
#include "videojitter/tests/h264_test_stream.h"
#include "videojitter/tests/openh264_ltr_stream.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using namespace h264test;

// What either reader says about one slice. The comparison lets whole vectors be checked with one
// EXPECT_EQ, and the stream operator below makes a mismatch readable.
struct SliceAnswer {
  bool long_term;
  int pps_id;
  bool operator==(const SliceAnswer& o) const { return long_term == o.long_term && pps_id == o.pps_id; }
};

std::ostream& operator<<(std::ostream& os, const SliceAnswer& a) {
  return os << "(" << a.long_term << ", " << a.pps_id << ")";
}

// Besides the answers per slice, two counts over the whole stream, used to prove that the input
// really contains long-term syntax.
struct Trace {
  std::vector<SliceAnswer> slices;
  int long_term_pic_nums = 0;
  int long_term_reference_flags_set = 0;
};

// ffmpeg's reading, one answer per slice: list-0 entries with
// modification_of_pic_nums_idc 2, and pic_parameter_set_id.
Trace TraceSlices(const std::string& path) {
  // The stream is copied, not re-encoded, so the filter prints the headers of the very slices that
  // ParseSlices reads.
  const ytesting::ToolResult r = ytesting::runTool(
      "ffmpeg", {"-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  EXPECT_EQ(0, r.status) << r.output;
  Trace trace;
  std::istringstream in(r.output);
  std::string line;
  // A small state machine: a slice heading sets pending, and the next nal_unit_type line turns it
  // into in_slice. Any other unit clears in_slice, so the pic_parameter_set_id inside a PPS is not
  // mistaken for a slice's.
  bool pending = false;
  bool in_slice = false;
  int list = -1;
  // Takes the number behind the last equals sign, since the bit pattern and field name come before
  // it.
  auto value = [](const std::string& l) { return std::stoi(l.substr(l.rfind('=') + 1)); };
  while (std::getline(in, line)) {
    if (line.find("Slice Header") != std::string::npos) {
      pending = true;
    } else if (line.find(" nal_unit_type ") != std::string::npos) {
      in_slice = pending;
      pending = false;
      list = -1;
      // The answer starts as not long-term with id -1, and the lines that follow fill it in.
      if (in_slice)
        trace.slices.push_back({false, -1});
    } else if (!in_slice) {
      continue;
    } else if (line.find(" pic_parameter_set_id ") != std::string::npos) {
      trace.slices.back().pps_id = value(line);
    } else if (line.find("ref_pic_list_modification_flag_l0") != std::string::npos) {
      // The idc lines look the same for both lists, so the flag line seen last tells which list
      // they belong to.
      list = 0;
    } else if (line.find("ref_pic_list_modification_flag_l1") != std::string::npos) {
      list = 1;
    } else if (line.find(" modification_of_pic_nums_idc ") != std::string::npos) {
      // List 1 is left out on purpose to match the parser, which reports long-term entries of list
      // 0 only.
      if (list == 0 && value(line) == 2)
        trace.slices.back().long_term = true;
    } else if (line.find(" long_term_pic_num ") != std::string::npos) {
      // Counted for either list, unlike the flag above.
      ++trace.long_term_pic_nums;
    } else if (line.find(" long_term_reference_flag ") != std::string::npos) {
      // The field is 0 or 1, so adding its value counts the slices that have it set.
      trace.long_term_reference_flags_set += value(line);
    }
  }
  return trace;
}

// One parser takes all units in stream order, since a slice can only be read after its parameter
// sets. Units of other types are parsed too, but add no answer.
std::vector<SliceAnswer> ParseSlices(const std::vector<uint8_t>& stream) {
  webrtc::H264BitstreamParser parser;
  std::vector<SliceAnswer> answers;
  for (const auto& index : webrtc::H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* unit = stream.data() + index.payload_start_offset;
    SliceAnswer a{false, -1};
    parser.ParseSliceLongTerm(unit, index.payload_size, &a.long_term, &a.pps_id);
    // The low five bits of the header byte are the unit type: 0x65 gives 5, an IDR slice, and 0x41
    // gives 1, a non-IDR slice.
    const uint8_t type = unit[0] & 0x1F;
    if (type == 1 || type == 5)
      answers.push_back(a);
  }
  return answers;
}

// A file that cannot be opened yields an empty vector, which then fails the comparison with a
// non-empty trace.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Encodes 50 test frames with x264 in two setups and compares both readings slice by slice. Where
// weighted prediction brings in a weight table, the parser stops there, but by then it has read
// the flag and the id.
TEST(H264StreamsTest, X264SlicesMatchTraceHeaders) {
  ytesting::TempDir dir("videojitter");
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"B frames, 4 refs, weighted P, 2 slices",
       {"-refs", "4", "-bf", "2", "-x264-params", "keyint=25:slices=2:weightp=2"}},
      {"CAVLC baseline", {"-profile:v", "baseline", "-refs", "3", "-x264-params", "keyint=15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("x264.h264");
    std::vector<std::string> args = {"-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=20",
                                     "-frames:v", "50", "-pix_fmt", "yuv420p", "-c:v", "libx264"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-f", "h264", path});
    const ytesting::ToolResult r = ytesting::runTool("ffmpeg", args);
    ASSERT_EQ(0, r.status) << r.output;
    const Trace trace = TraceSlices(path);
    // Without this lower bound two empty lists would compare equal and the test would pass on
    // nothing.
    ASSERT_GE(trace.slices.size(), 50u);
    EXPECT_EQ(trace.slices, ParseSlices(ReadFile(path)));
  }
}

// Writes five slices whose long-term use is known beforehand, once with each entropy coder, so the
// parser is held to ffmpeg's reading and to fixed expectations.
TEST(H264StreamsTest, WrittenLongTermSlicesMatchTraceHeaders) {
  ytesting::TempDir dir("videojitter");
  for (bool cabac : {false, true}) {
    SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
    SpsParams sps;
    // Makes frame_num 2 + 4 = 6 bits wide, so the default width of 4 would misread the headers.
    sps.log2_max_frame_num_minus4 = 2;
    PpsParams pps;
    pps.id = cabac ? 3 : 0;
    pps.cabac = cabac;
    std::vector<std::vector<uint8_t>> units = {Sps(sps), Pps(pps)};
    // Copies the shared parameter sets into each slice, because Slice takes field widths and
    // optional fields from them.
    auto slice = [&](uint8_t nal_type, uint32_t slice_type, uint32_t frame_num) {
      SliceParams s;
      s.sps = sps;
      s.pps = pps;
      s.pps_id = pps.id;
      s.nal_type = nal_type;
      s.slice_type = slice_type;
      s.frame_num = frame_num;
      return s;
    };
    SliceParams idr = slice(5, kI, 0);
    // Keeps the IDR picture as long-term picture 0, the one that the {2, 0} entries of p1 and p2
    // refer to.
    idr.long_term_reference_flag = true;
    units.push_back(Slice(idr));
    SliceParams p1 = slice(1, kP, 1);
    p1.l0 = {{2, 0}};
    units.push_back(Slice(p1));
    SliceParams p2 = slice(1, kP, 2);
    p2.l0 = {{0, 0}, {2, 0}};
    // Operation 3, then difference 0 and index 1: the picture just before p2, which is p1, becomes
    // long-term picture 1. The {2, 1} entry of the B slice below refers to it.
    p2.mmco = {3, 0, 1};  // mark a short-term picture long-term
    units.push_back(Slice(p2));
    SliceParams p3 = slice(1, kP, 3);
    p3.l0 = {{1, 0}};
    units.push_back(Slice(p3));
    SliceParams b = slice(1, kB, 4);
    b.nal_ref_idc = 0;
    // A long-term entry in list 1 only: it raises ffmpeg's count but must leave the slice's answer
    // false.
    b.l1 = {{2, 1}};
    units.push_back(Slice(b));
    const std::string path = dir.file("written.h264");
    const std::vector<uint8_t> stream = AnnexB(units);
    WriteFile(path, stream);
    const Trace trace = TraceSlices(path);
    const std::vector<SliceAnswer> ours = ParseSlices(stream);
    ASSERT_EQ(5u, trace.slices.size());
    EXPECT_EQ(trace.slices, ours);
    EXPECT_EQ(1, trace.long_term_reference_flags_set);
    // One entry each from p1, p2 and the B slice.
    EXPECT_GE(trace.long_term_pic_nums, 3);
    // Index 0 is the IDR slice, so 1 and 2 are p1 and p2, the two with a long-term entry in list
    // 0.
    EXPECT_TRUE(ours[1].long_term && ours[2].long_term && !ours[3].long_term && !ours[4].long_term);
  }
}

// Does the same comparison on real encoder output that uses long-term references.
TEST(H264StreamsTest, OpenH264LongTermSlicesMatchTraceHeaders) {
  ytesting::TempDir dir("videojitter");
  std::vector<uint8_t> stream;
  // The access units are joined into one buffer, so the file and ParseSlices hold the same bytes.
  for (const auto& au : OpenH264LtrStream(60))
    stream.insert(stream.end(), au.begin(), au.end());
  const std::string path = dir.file("openh264.h264");
  WriteFile(path, stream);
  const Trace trace = TraceSlices(path);
  const std::vector<SliceAnswer> ours = ParseSlices(stream);
  ASSERT_GE(trace.slices.size(), 50u);
  EXPECT_EQ(trace.slices, ours);
  int long_term = 0;
  for (const auto& a : ours)
    long_term += a.long_term;
  // Matching answers prove little if all are false, so the stream must hold at least three
  // long-term slices.
  EXPECT_GE(long_term, 3) << "no P slice refers to a long-term picture";
  EXPECT_GE(trace.long_term_pic_nums, 3);
}

}  // namespace
