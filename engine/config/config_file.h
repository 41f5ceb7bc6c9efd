// The key=value reader of the engine's configuration files.
#pragma once

#include <filesystem>
#include <functional>

// Reads a key=value file: lines of at most 1023 bytes, trimmed; empty lines and lines beginning with "#"
// or "//" skipped; key and value split at the first '=' and trimmed again. With diagnostics, a line without
// '=' writes "描述错误[%s]{文件[%s]}" and a file that cannot be opened "读取配置文件[%s]失败" (trace_printf);
// without, both are skipped silently. False when the file cannot be opened.
bool read_config_file(const std::filesystem::path& path, bool diagnostics,
                      const std::function<void(const char* key, const char* value)>& entry);
// conf/feature.cfg with diagnostics.
bool read_feature_file(const std::function<void(const char* key, const char* value)>& entry);
