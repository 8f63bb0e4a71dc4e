// The interpreter: model descriptions are loaded or refused, sessions run
// fixed, scripted and computed outputs, and tensors copy between layouts.

#include <MNN/ImageProcess.hpp>
#include <MNN/Interpreter.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace MNN;

namespace {

// Keeps a model description on disk for the object's lifetime, since createFromFile takes a path.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/mnn_model_XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    const ssize_t n = write(fd, text.data(), text.size());
    // A short write would leave a truncated model. EXPECT is used because the fatal ASSERT macros
    // return from the function, which a constructor does not allow.
    EXPECT_EQ(n, static_cast<ssize_t>(text.size()));
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

using Net = std::unique_ptr<Interpreter, decltype(&Interpreter::destroy)>;

// The file is removed as this function returns, so the interpreter must have read everything by
// then. A refused model yields an empty Net, whose deleter does not run.
Net load(const std::string& text) {
  TempFile f(text);
  return Net(Interpreter::createFromFile(f.path.c_str()), &Interpreter::destroy);
}

// One output of each kind. The string "nan" is there because JSON has no literal for it, and the
// two regions, given as fractions of the picture, are its left and right halves.
const char* kModel = R"({
  "format": "yalo-mnn-model",
  "input": {"name": "image", "shape": [1, 4, 4, 1], "type": "float", "layout": "NHWC"},
  "outputs": [
    {"name": "fixed", "shape": [1, 3], "values": [1.5, "nan", -2]},
    {"name": "steps", "shape": [2], "type": "int32", "script": [[1, 2], [3, 4], [5, 6]]},
    {"name": "halves", "shape": [2], "function": {"kind": "region_mean",
        "regions": [[0, 0, 0.5, 1], [0.5, 0, 1, 1]], "scale": 2, "offset": 1}},
    {"name": "spot", "shape": [2], "function": {"kind": "bright_centroid", "threshold": 0.5}}
  ]
})";

}  // namespace

TEST(Interpreter, RunsFixedScriptedAndComputedOutputs) {
  Net net = load(kModel);
  ASSERT_TRUE(net);
  ScheduleConfig cfg;
  cfg.type = MNN_FORWARD_CPU;
  cfg.numThread = 2;
  Session* s = net->createSession(cfg);
  ASSERT_NE(s, nullptr);
  Tensor* in = net->getSessionInput(s, nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(net->getSessionInput(s, "image"), in);
  EXPECT_EQ(net->getSessionInput(s, "other"), nullptr);
  EXPECT_EQ(in->width(), 4);
  EXPECT_EQ(in->height(), 4);
  EXPECT_EQ(in->channel(), 1);
  EXPECT_EQ(in->getDimensionType(), Tensor::TENSORFLOW);
  // A null name selects the first output in the description, here "fixed".
  EXPECT_EQ(net->getSessionOutput(s, nullptr), net->getSessionOutput(s, "fixed"));
  EXPECT_EQ(net->getSessionOutput(s, "missing"), nullptr);
  EXPECT_EQ(net->getSessionOutputAll(s).size(), 4u);

  // Left half 0, right half 1: the bright pixels' centre is the right
  // half's centre.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) in->host<float>()[y * 4 + x] = x >= 2 ? 1.0f : 0.0f;

  // The script has three steps, so the fourth run starts again from the first.
  const int expectSteps[4][2] = {{1, 2}, {3, 4}, {5, 6}, {1, 2}};
  for (int run = 0; run < 4; ++run) {
    ASSERT_EQ(net->runSession(s), NO_ERROR);
    Tensor* steps = net->getSessionOutput(s, "steps");
    EXPECT_EQ(steps->getType(), halide_type_of<int32_t>());
    EXPECT_EQ(steps->host<int32_t>()[0], expectSteps[run][0]);
    EXPECT_EQ(steps->host<int32_t>()[1], expectSteps[run][1]);
  }
  Tensor* fixed = net->getSessionOutput(s, "fixed");
  EXPECT_FLOAT_EQ(fixed->host<float>()[0], 1.5f);
  EXPECT_TRUE(std::isnan(fixed->host<float>()[1]));
  EXPECT_EQ(fixed->elementSize(), 3);
  // Three float elements of 4 bytes each make 12 bytes.
  EXPECT_EQ(fixed->size(), 12);
  Tensor* halves = net->getSessionOutput(s, "halves");
  EXPECT_FLOAT_EQ(halves->host<float>()[0], 1.0f);  // mean 0 -> 0 * 2 + 1
  EXPECT_FLOAT_EQ(halves->host<float>()[1], 3.0f);  // mean 1 -> 1 * 2 + 1
  Tensor* spot = net->getSessionOutput(s, "spot");
  // Positions are pixel centres divided by the size. Columns 2 and 3 have centres 2.5 and 3.5,
  // averaging 3, and 3 / 4 = 0.75; the four rows average 2, and 2 / 4 = 0.5.
  EXPECT_FLOAT_EQ(spot->host<float>()[0], 0.75f);
  EXPECT_FLOAT_EQ(spot->host<float>()[1], 0.5f);

  // A second session keeps its own script position; sessions of another
  // interpreter are refused.
  Session* s2 = net->createSession(cfg);
  ASSERT_EQ(net->runSession(s2), NO_ERROR);
  // The first session has already run four times, so a shared counter would give 3 here, not 1.
  EXPECT_EQ(net->getSessionOutput(s2, "steps")->host<int32_t>()[0], 1);
  Net other = load(kModel);
  // Both interpreters were loaded from the same text, so the refusal depends on which one created
  // the session and not on the model.
  EXPECT_EQ(other->runSession(s), INVALID_VALUE);
  EXPECT_EQ(other->getSessionInput(s, nullptr), nullptr);
  EXPECT_TRUE(net->releaseSession(s2));
  // Releasing again must report false: the session no longer belongs to the interpreter.
  EXPECT_FALSE(net->releaseSession(s2));
}

TEST(Interpreter, ConvertedImageDrivesComputedOutputs) {
  // NCHW uint8 input filled by the image converter: the bright centroid
  // follows a white square in the source frame.
  Net net = load(R"({"format": "yalo-mnn-model",
    "input": {"shape": [1, 3, 8, 8], "type": "uint8", "layout": "NCHW"},
    "outputs": [{"name": "spot", "shape": [2], "function": {"kind": "bright_centroid", "threshold": 200}}]})");
  ASSERT_TRUE(net);
  Session* s = net->createSession(ScheduleConfig());
  Tensor* in = net->getSessionInput(s, nullptr);
  std::vector<uint8_t> frame(32 * 32 * 3, 0);
  // Paints rows 24 to 31 and columns 0 to 7 white, the lower left corner, so swapped or flipped
  // axes would move the centroid.
  for (int y = 24; y < 32; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) frame[(y * 32 + x) * 3 + c] = 255;
  CV::ImageProcess::Config cfg;
  cfg.filterType = CV::BILINEAR;
  cfg.sourceFormat = CV::RGB;
  cfg.destFormat = CV::RGB;
  std::unique_ptr<CV::ImageProcess> proc(CV::ImageProcess::create(cfg));
  CV::Matrix m;
  // Output pixel x reads source column 4 * x, so 0 and 1 read the white columns 0 and 4 while 2
  // reads column 8, which is black. Likewise rows 6 and 7 read 24 and 28. Whole positions keep the
  // values at 0 or 255, well clear of the threshold of 200.
  m.setScale(4, 4);
  proc->setMatrix(m);
  // Writes straight into the session's input tensor, so runSession needs no further copy.
  ASSERT_EQ(proc->convert(frame.data(), 32, 32, 0, in), NO_ERROR);
  ASSERT_EQ(net->runSession(s), NO_ERROR);
  const float* spot = net->getSessionOutput(s, "spot")->host<float>();
  // The centres 0.5 and 1.5 average 1, and 1 / 8 = 0.125; for the rows, 6.5 and 7.5 average 7, and
  // 7 / 8 = 0.875.
  EXPECT_FLOAT_EQ(spot[0], 0.125f);  // columns 0 and 1 of 8
  EXPECT_FLOAT_EQ(spot[1], 0.875f);  // rows 6 and 7
}

TEST(Interpreter, RefusesMissingAndMalformedModels) {
  EXPECT_EQ(Interpreter::createFromFile("/nonexistent/model.json"), nullptr);
  EXPECT_EQ(Interpreter::createFromFile(nullptr), nullptr);
  // A valid input shared by the entries that test something else, so it cannot be the cause of
  // their refusal.
  const std::string in = R"("input": {"shape": [1, 2, 2, 3]})";
  // From the third entry on, each text is well-formed JSON that breaks one rule: the format name,
  // input shape, size or type, the output names, the number of values, or the choice of exactly
  // one source per output. A function must also fit its shape: bright_centroid needs two elements,
  // and region_mean as many as it has regions.
  const std::string bad[] = {
      "",
      "{not json",
      R"({"input": {"shape": [1, 2, 2, 3]}, "outputs": [{"name": "a", "shape": [1], "values": [0]}]})",  // no format
      R"({"format": "other", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", "outputs": [{"name": "a", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", "input": {"shape": [2, 2, 3]}, "outputs": [{"name": "a", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", "input": {"shape": [1, 0, 2, 3]}, "outputs": [{"name": "a", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", "input": {"shape": [1, 4096, 4096, 3]}, "outputs": [{"name": "a", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", "input": {"shape": [1, 2, 2, 3], "type": "int64"}, "outputs": [{"name": "a", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": []})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [2], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "values": ["x"]}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "values": [0]}, {"name": "a", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "", "shape": [1], "values": [0]}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1]}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "values": [0], "script": [[0]]}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "script": []}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "function": {"kind": "magic"}}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [3], "function": {"kind": "bright_centroid"}}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [2], "function": {"kind": "region_mean", "regions": [[0, 0, 1, 1]]}}]})",
      R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "layout": "NC4HW4", "values": [0]}]})",
  };
  for (const std::string& text : bad) EXPECT_FALSE(load(text)) << text;
  // The same description as a buffer.
  const std::string good = R"({"format": "yalo-mnn-model", )" + in + R"(, "outputs": [{"name": "a", "shape": [1], "values": [0]}]})";
  // Loading this text shows that the common skeleton is accepted, so the entries above fail for
  // their own defect.
  Net ok(Interpreter::createFromBuffer(good.data(), good.size()), &Interpreter::destroy);
  EXPECT_TRUE(ok);
  // Larger than the format allows.
  std::string huge = good;
  // JSON permits trailing spaces, so the 17 MiB of padding leaves the text valid and its length is
  // the one reason to refuse it.
  huge.append(17u << 20, ' ');
  EXPECT_FALSE(load(huge));
}

TEST(Tensor, HostCopiesReorderBetweenLayouts) {
  // The sizes 2, 3 and 2 are chosen so that height and width differ, which makes a mix-up of the
  // two visible.
  std::unique_ptr<Tensor> nhwc(Tensor::create<float>({1, 2, 3, 2}, nullptr, Tensor::TENSORFLOW));
  for (int i = 0; i < 12; ++i) nhwc->host<float>()[i] = static_cast<float>(i);
  // Starts as a zeroed tensor with the shape reordered to NCHW; the values arrive with the copy
  // below.
  Tensor nchw(nhwc.get(), Tensor::CAFFE);
  EXPECT_EQ(nchw.shape(), (std::vector<int>{1, 2, 2, 3}));
  ASSERT_TRUE(nhwc->copyToHostTensor(&nchw));
  // NHWC value at (y, x, c) is (y * 3 + x) * 2 + c; NCHW places channel
  // planes first.
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(nchw.host<float>()[(c * 2 + y) * 3 + x], (y * 3 + x) * 2 + c);
  // createDevice allocates ordinary host memory here, so the result can be filled and read
  // directly.
  std::unique_ptr<Tensor> back(Tensor::createDevice<float>({1, 2, 3, 2}, Tensor::TENSORFLOW));
  ASSERT_TRUE(back->copyFromHostTensor(&nchw));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(back->host<float>()[i], i);

  // Equal orders take the flat copy path instead of the reordering loop.
  Tensor same(nhwc.get(), Tensor::TENSORFLOW);
  ASSERT_TRUE(nhwc->copyToHostTensor(&same));
  EXPECT_EQ(same.host<float>()[11], 11.0f);

  // Refused for having 5 elements against 12, where a copy would run past the end of the buffer.
  std::unique_ptr<Tensor> small(Tensor::createDevice<float>({5}));
  EXPECT_FALSE(nhwc->copyToHostTensor(small.get()));
  // The shape matches but the type differs, and copying does not convert values.
  std::unique_ptr<Tensor> bytes(Tensor::createDevice<uint8_t>({1, 2, 3, 2}));
  EXPECT_FALSE(nhwc->copyToHostTensor(bytes.get()));
  // This constructor sets four zero dimensions and allocates nothing, so there is no memory to
  // copy into.
  Tensor empty(4, Tensor::CAFFE);
  EXPECT_FALSE(nhwc->copyToHostTensor(&empty));
  // A negative dimension is refused before a tensor is built, so there is nothing to free.
  EXPECT_EQ(Tensor::createDevice<float>({2, -1}), nullptr);
}
