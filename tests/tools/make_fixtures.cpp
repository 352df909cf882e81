// Writes the fixtures made here (tests/fixtures/made/ and their expected
// data) below the directory given, and prints their manifest rows:
//   make_fixtures tests/fixtures > rows.tsv
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "made_fixtures.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures FIXTURES-DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path top = ts::u8path(argv[1]);
    for (const auto& f : ts::madeFixtureFiles()) {
        const std::filesystem::path path = top / ts::u8path(f.path);
        std::filesystem::create_directories(path.parent_path());
        ts::writeFile(path.string(), f.bytes);
    }
    for (const auto& s : ts::madeSpheres()) std::cout << s.manifestRow << '\n';
    return 0;
}
