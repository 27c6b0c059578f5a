// Decoding of a command's named JSON arguments, with the shell's error texts:
// "invalid args `key` for command `cmd`: reason".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korbi/core.hpp"

namespace velantor::serial {

class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(const korbi::Json& args, std::string command) : args_(args), command_(std::move(command)) {}

  std::string text(const char* key) const;
  uint32_t u32(const char* key) const;
  std::optional<uint64_t> optional_u64(const char* key) const;
  std::optional<bool> optional_bool(const char* key) const;
  std::vector<uint8_t> bytes(const char* key) const;
  // A unit variant of an enumeration, given as its name or as {"Name": null};
  // the result is its index in `variants`. nullopt when missing or null.
  std::optional<size_t> optional_variant(const char* key, const char* type_name,
                                         std::initializer_list<const char*> variants) const;

 private:
  const korbi::Json* find(const char* key) const;  // nullptr when absent
  const korbi::Json& required(const char* key) const;
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

  const korbi::Json& args_;
  std::string command_;
};

}  // namespace velantor::serial
