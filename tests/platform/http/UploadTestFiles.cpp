/*
 * Creates a uniquely named folder with mkdtemp when a TempFolder is built and removes it
 * recursively, ignoring errors, when the folder is destroyed. The writers create files inside it
 * and return their paths, and ReadWholeFile reads a file back whole.
 */
#include "UploadTestFiles.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "upload-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::WriteRandomFile(const std::string &name, int64_t size, uint32_t seed) const {
    const std::string file = (m_path / name).string();
    std::ofstream out(file, std::ios::binary);
    std::mt19937 generator(seed);
    std::string block(65536, '\0');
    // The generator refills a 64 KiB block on every pass and only the tail is cut short, e.g.
    // 100000 bytes are written as 65536 + 34464; a size of 0 leaves an empty file.
    for (int64_t written = 0; written < size;) {
        for (char &c : block) c = char(generator());
        const int64_t take = std::min<int64_t>(int64_t(block.size()), size - written);
        out.write(block.data(), take);
        written += take;
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string TempFolder::WriteSparseFile(const std::string &name, int64_t size) const {
    const std::string file = (m_path / name).string();
    { std::ofstream create(file, std::ios::binary); }
    // Growing the newly created empty file with resize_file leaves a hole that reads as zeros.
    std::filesystem::resize_file(file, uintmax_t(size));
    return file;
}

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened also yields an empty string.
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
