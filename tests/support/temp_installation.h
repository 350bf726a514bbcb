// A private temporary installation for tests and benchmarks: a directory
// of its own with the installation's environment variables pointing into
// it, and whole-file helpers. Needs no test framework.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvane_test {

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a file, without their line ends.
inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log file's text with each continuation line (a line feed and 14
// blanks) joined to the line it continues by one blank.
inline std::string read_log_joined(const std::string& path) {
    const std::string text = read_file(path);
    const std::string wrap = "\n              ";
    // One pass into a new string: replacing in place moves the rest of the
    // text at every wrap, which is quadratic on a log of thousands of events.
    std::string joined;
    joined.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(wrap); at != std::string::npos; at = text.find(wrap, from)) {
        joined.append(text, from, at - from);
        joined += ' ';
        from = at + wrap.size();
    }
    joined.append(text, from, std::string::npos);
    return joined;
}

// `text` in lower case (ASCII).
inline std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The node part of log-file names: the host name up to its first dot, in
// lower case.
inline std::string log_node_name() {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string node(host);
    return lower_case(node.substr(0, node.find('.')));
}

// Creates or replaces a file with `text`.
inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A temporary directory of its own, removed with everything in it at the end.
class TempDir {
  public:
    // `subdirs`: folders made inside it at once.
    explicit TempDir(std::initializer_list<const char*> subdirs = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        root_ = made;
        for (const char* sub : subdirs) std::filesystem::create_directories(path(sub));
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    // Writes `text` to the file `name` (folders made as needed); its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::filesystem::path file = path(name);
        std::filesystem::create_directories(file.parent_path());
        write_file(file.string(), text);
        return file.string();
    }

  private:
    std::string root_;
};

// A temporary installation: a TempDir with QEV_ROOT, QEV_IPC_DIR,
// QEV_REGISTRY_FILE and QEV_SERVICE_DIR pointing into it. The environment
// variables it sets are removed again at the end.
class TempInstallation : public TempDir {
  public:
    explicit TempInstallation(std::initializer_list<const char*> subdirs = {}) : TempDir(subdirs) {
        set_env("QEV_ROOT", root());
        set_env("QEV_IPC_DIR", path("ipc"));
        set_env("QEV_REGISTRY_FILE", path("registry.reg"));
        set_env("QEV_SERVICE_DIR", path("services"));
    }
    ~TempInstallation() {
        for (const std::string& name : env_names_) ::unsetenv(name.c_str());
    }
#ifdef CORVANE_DAT_DIR
    // Copies the framework's status texts (qev_status.mdf of the build) into
    // the installation's dat directory, so status codes show their texts.
    void install_framework_messages() {
        std::filesystem::create_directories(path("dat"));
        std::filesystem::copy_file(std::string(CORVANE_DAT_DIR) + "/qev_status.mdf", path("dat/qev_status.mdf"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
#endif
    // Sets an environment variable for the rest of the test.
    void set_env(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        env_names_.push_back(name);
    }

  private:
    std::vector<std::string> env_names_;
};

}  // namespace corvane_test
