// Seeds of the stamp fuzz run: the Windows images of lorntool's tests
// (tests/lorntool/PeFixture.h), PE32 and PE32+, with and without the stamp
// resource and a signature. Usage: make_stamp_seeds FOLDER
#include <cstdio>
#include <string>

#include "lorntool/PeFixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_stamp_seeds FOLDER\n");
        return 2;
    }
    int written = 0;
    for (const bool plus : {false, true}) {
        for (const bool stamp : {false, true}) {
            for (const size_t certificate : {0, 100}) {
                tooltest::PeParts parts;
                parts.plus = plus;
                parts.stamp = stamp;
                parts.certificate = certificate;
                const std::string bytes = tooltest::MakePe(parts).bytes;
                const std::string path = std::string(argv[1]) + "/pe" + std::to_string(written++);
                FILE* file = fopen(path.c_str(), "wb");
                if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
                    fclose(file) != 0) {
                    fprintf(stderr, "make_stamp_seeds: cannot write %s\n", path.c_str());
                    return 1;
                }
            }
        }
    }
    return 0;
}
