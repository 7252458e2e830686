// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The end-to-end tests' file services that the standard library gives alike on every platform.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_os.h"

namespace e2e {

bool RemoveTree(const std::string &path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

bool ReadBytes(const std::string &path, std::string *bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace e2e
