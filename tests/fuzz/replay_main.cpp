// replay_main.cpp - runs a fuzz harness without libFuzzer: every regular file
// of each directory named on the command line (in name order) is passed to
// LLVMFuzzerTestOneInput once. A harness that finds a fault aborts, so the
// process fails; a directory that is missing or empty fails too, so a wrong
// path cannot pass for a clean run.
#include <dirent.h>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static bool read_file(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
    return 2;
  }
  // Collect all names first, as absolute paths: a harness may change the
  // working directory.
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    char dir[PATH_MAX];
    DIR *d = realpath(argv[i], dir) ? opendir(dir) : nullptr;
    if (!d) {
      perror(argv[i]);
      return 1;
    }
    std::vector<std::string> here;
    while (dirent *e = readdir(d)) {
      std::string path = std::string(dir) + "/" + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) here.push_back(path);
    }
    closedir(d);
    if (here.empty()) {
      fprintf(stderr, "%s: no inputs\n", argv[i]);
      return 1;
    }
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }

  std::vector<uint8_t> data;
  for (const std::string &path : files) {
    if (!read_file(path, &data)) {
      perror(path.c_str());
      return 1;
    }
    fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), data.size());
    // Copy into an exactly sized buffer so reads past the end are caught.
    std::vector<uint8_t> input(data);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  fprintf(stderr, "replay: %zu inputs, no faults\n", files.size());
  return 0;
}
