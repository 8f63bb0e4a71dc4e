// The files the AI inference library reads: the detection configuration
// (whitespace-separated tokens), the model configuration (JSON naming the
// models to load) and a model description. The first byte picks the reader:
// 0 the detection configuration, 1 the model configuration (its models read
// from the test models' folder), 2 a model, loaded, given a session and run.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <MNN/Interpreter.hpp>

#include "ConfigureLoader.h"
#include "MLCore.h"

namespace {

const std::string& scratchFile() {
    static const std::string* path = [] {
        char tmpl[] = "/tmp/yalo_fuzz_ai_XXXXXX";
        const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        static const std::string kept = dir;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(kept, ec);
        });
        return new std::string(dir + "/input");
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc) << text;
            yaloaisdk::ConfigureLoader loader(scratchFile());
            (void)loader.InitStatus();
            break;
        }
        case 1: {
            std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc) << text;
            yaloaisdk::MLCore core;
            try {
                core.init(scratchFile(), YALO_AI_FUZZ_MODELS);
            } catch (const std::exception&) {
                // Errors of the file's content leave as exceptions the caller catches.
            }
            (void)core.isAvailable();
            (void)core.getUploadBaseUrl("attention");
            break;
        }
        default: {
            std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromBuffer(text.data(), text.size()));
            if (!net) break;
            MNN::ScheduleConfig config;
            MNN::Session* session = net->createSession(config);
            if (!session) break;
            MNN::Tensor* input = net->getSessionInput(session, nullptr);
            if (input && input->host<uint8_t>() && input->elementSize() > 0) input->host<uint8_t>()[0] = 0x3f;
            net->runSession(session);
            for (const auto& kv : net->getSessionOutputAll(session)) (void)kv.second->elementSize();
            net->releaseSession(session);
            break;
        }
    }
    return 0;
}
