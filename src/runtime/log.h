// The log mixin of application classes and the program-wide log on the debug group "KX7".
#pragma once

#include "hxl/hxl_debug_group.h"

namespace KX {

// Named-log interface: five printf-style level operations.
class ILog {
 public:
  virtual ~ILog() = default;
  virtual void Err(const char* fmt, ...) = 0;
  virtual void Warn(const char* fmt, ...) = 0;
  virtual void Info(const char* fmt, ...) = 0;
  virtual void Diag(const char* fmt, ...) = 0;
  virtual void Debg(const char* fmt, ...) = 0;
};

// Base of a class that logs through its module's debug group (levels 0 error .. 5 dump).
class KLog : public ILog {
 public:
  explicit KLog(HXL_Debug_Group* group) : group_(group) {}
  ~KLog() override = default;

  void Err(const char* fmt, ...) override;
  void Warn(const char* fmt, ...) override;
  void Info(const char* fmt, ...) override;
  void Diag(const char* fmt, ...) override;
  void Debg(const char* fmt, ...) override;
  // A hex dump of block (len bytes) under a formatted header line.
  virtual void Dump(const void* block, unsigned len, const char* fmt, ...);

 protected:
  HXL_Debug_Group* group_;
};

// The program-wide log; reached through HXL_Singleton<KX::GlobalLog>::instance().
class GlobalLog : public KLog {
 public:
  GlobalLog();
  ~GlobalLog() override = default;
};

}  // namespace KX

// The debug group "KX7": enabled, level 2 (information), thread id, ms time and group name.
class KX7DebugGroup : public HXL_Debug_Group {
 public:
  KX7DebugGroup();
};

// Logs one text as an error line of the program-wide log.
void global_log_error(const char* text);
