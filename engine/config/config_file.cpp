/*
 * Parses key=value configuration files line by line, passing each trimmed key and value to the
 * caller's callback in file order; read_feature_file applies it to conf/feature.cfg.
 */
#include "engine/config/config_file.h"

#include <cstdio>
#include <cstring>

#include "engine/config/engine_paths.h"
#include "engine/config/text_helpers.h"
#include "platform/regular_file.h"

bool read_config_file(const std::filesystem::path& path, bool diagnostics,
                      const std::function<void(const char* key, const char* value)>& entry) {
  FILE* file = platform::fopen_regular_file(path);
  if (file == nullptr) {
    if (diagnostics) trace_printf("读取配置文件[%s]失败", path.c_str());
    return false;
  }
  char line[1024];
  // A line over 1023 bytes arrives in several reads, each handled as a line of its own.
  while (fgets(line, sizeof(line), file)) {
    trim_text(line);
    if (line[0] == '\0' || line[0] == '#' || (line[0] == '/' && line[1] == '/')) continue;
    char* equals = strchr(line, '=');
    if (equals == nullptr) {
      if (diagnostics) trace_printf("描述错误[%s]{文件[%s]}", line, path.c_str());
      continue;
    }
    *equals = '\0';
    char* key = line;
    char* value = equals + 1;
    trim_text(key);
    trim_text(value);
    entry(key, value);
  }
  fclose(file);
  return true;
}

bool read_feature_file(const std::function<void(const char* key, const char* value)>& entry) {
  return read_config_file(conf_path("feature.cfg"), true, entry);
}
