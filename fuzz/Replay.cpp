// Replays the seed corpora of the fuzz targets through their property checks, in an ordinary
// build: each *Fuzz.cpp is compiled here with its entry point renamed, and this program hands
// it every file of fuzz/corpus/<Name>/ (and the empty input, which libFuzzer always tries).
// A broken property ends the program as it ends a fuzzing run, naming the input first.
//
//   fuzz_replay CORPUS_DIR

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzReplayTargets.h"

namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;  // the corpus directory's name
    Entry entry;
};

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_replay CORPUS_DIR\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    const Target targets[] = {
#define ARDMARK_REPLAY_TARGET(name) {#name, &Replay##name},
        ARDMARK_FUZZ_REPLAY_TARGETS(ARDMARK_REPLAY_TARGET)
#undef ARDMARK_REPLAY_TARGET
    };
    int withoutSeeds = 0;
    for (const Target& t : targets) {
        std::vector<fs::path> files;
        if (fs::is_directory(corpus / t.name))
            for (const auto& e : fs::directory_iterator(corpus / t.name))
                if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        if (files.empty()) ++withoutSeeds;
        std::printf("%s: the empty input and %zu seeds\n", t.name, files.size());
        std::fflush(stdout);
        static const std::uint8_t kNothing = 0;
        t.entry(&kNothing, 0);
        for (const auto& file : files) {
            std::printf("  %s\n", file.filename().c_str());
            std::fflush(stdout);  // named before a failing check ends the run
            const std::string bytes = ReadAll(file);
            t.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
    }
    // Every target has seeds: one without would replay nothing but the empty input.
    if (withoutSeeds > 0) {
        std::fprintf(stderr, "fuzz_replay: %d targets have no seeds in %s\n", withoutSeeds,
                     corpus.c_str());
        return 1;
    }
    return 0;
}
