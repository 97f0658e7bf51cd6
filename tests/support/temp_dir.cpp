// temp_dir.cpp - see temp_dir.h.
#include "temp_dir.h"

#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// Creates a uniquely named directory under TMPDIR, or under /tmp when that is unset or empty, and
// removes it with its contents when the TempDir is destroyed, unless keep is set. make_temp_dir
// reports failure as an empty string, which the constructor turns into an exception. path only
// joins names, while write creates the file and throws if a step fails.
std::string make_temp_dir(const char *prefix) {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return "";
  std::error_code ec;
  fs::path p = fs::absolute(buf.data(), ec);
  return ec ? std::string(buf.data()) : p.string();
}

bool remove_temp_dir(const std::string &dir) {
  std::error_code ec;
  if (dir.empty() || !fs::exists(fs::symlink_status(dir, ec))) return true;
  // Permissions first (top-down, so every directory can be listed), then removal.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  // Each directory gets its permissions before increment opens it. Links are skipped because
  // changing permissions would follow them to their targets.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // Errors so far are dropped; what counts is whether the directory is gone at the end.
  ec.clear();
  fs::remove_all(dir, ec);
  return !fs::exists(fs::symlink_status(dir, ec));
}

TempDir::TempDir(const char *prefix) : dir(make_temp_dir(prefix)) {
  if (dir.empty()) throw std::runtime_error(std::string("cannot make a temporary directory for ") + prefix);
}

TempDir::~TempDir() {
  if (!keep) remove_temp_dir(dir);
}

std::string TempDir::path(const std::string &name) const { return dir + "/" + name; }

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
  std::string p = path(name);
  FILE *f = std::fopen(p.c_str(), "wb");
  bool ok = f != nullptr;
  if (ok && !bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) throw std::runtime_error("cannot write " + p);
  return p;
}
