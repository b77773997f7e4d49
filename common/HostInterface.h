// The host interface: every layout, result value and export signature that crosses a
// module boundary between Kestrun, Processor, Sorvane, Mirkel and Ostrel.
//
// Memory rule for everything that crosses a module boundary (record texts, keys, parameter
// names and values, the arrays of a TParamList, chained records): it is allocated with the
// global operator new[] (texts and arrays) or operator new (a TRecord), and freed with the
// matching delete[] or delete, in every module. All modules share the one C++ run-time of the
// process, so memory allocated in one module may be freed in another. The helpers at the end
// of this header are the only allocation functions the modules use for such memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Marks a function that a module exports by name (C linkage, default visibility). Everything
// else in the tree is built with hidden visibility.
#define VORN_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------------------
// Parameter list: named string parameters passed from the task processor into the plug-ins.
// Exactly three fields, no virtual operations. The caller keeps ownership of a list passed
// into an exported function; the callee may change values through setStr.
class TParamList {
 public:
  int32_t count;   // number of entries
  char** names;    // count names, each a NUL-terminated string
  char** values;   // count values; an element may be null (present without a value)

  // An empty list: count 0 and both arrays null.
  TParamList();
  // Deep copy; an empty source gives an empty list with null arrays.
  TParamList(const TParamList& other);
  TParamList& operator=(const TParamList&) = delete;
  // Frees every name and value, then both arrays.
  ~TParamList();

  // Index of the first entry whose name equals `name` byte for byte, or -1.
  int32_t find(const char* name) const;
  bool isParam(const char* name) const;
  // values[index] for 0 <= index < count, otherwise null.
  const char* valueAt(int32_t index) const;
  // The value of `name` (pointer into the list), null when absent or without value.
  const char* getStr(const char* name) const;
  // The value of `name` read as atoi reads it; 0 when absent or without value.
  int32_t getInt(const char* name) const;
  // Stores or replaces the value of `name`; null or "" store no value. A new name is
  // appended, growing both arrays by exactly one element.
  void setStr(const char* name, const char* value);
};

// ---------------------------------------------------------------------------------------
// Records and the task context.

// One record of a task. The task processor owns it; fields marked "processor" are its own.
struct TRecord {
  int16_t processorField0;  // processor
  int16_t processorField1;  // processor
  char* key;                // set by the key extractors, read by progress and post-processing
  int32_t processorField2;  // processor
  int32_t textLength;       // set by the record readers (each layout counts its own way)
  char* text;               // record text, set by the record readers, read by the extractors
  TRecord* next;            // next record of a chain of keys (multi-key extractor), or null
};

// The task processor's per-task context. Only the second field is fixed: the current record.
struct TTaskContext {
  int32_t processorData;  // processor (this one: the Windows code page number of the keys)
  TRecord* record;        // current record, or null
};

static_assert(offsetof(TParamList, count) == 0, "TParamList: count first");
static_assert(offsetof(TParamList, names) > offsetof(TParamList, count), "TParamList order");
static_assert(offsetof(TParamList, values) > offsetof(TParamList, names), "TParamList order");
static_assert(sizeof(int32_t) == 4 && sizeof(int16_t) == 2, "integer widths");
static_assert(offsetof(TRecord, processorField0) == 0, "TRecord order");
static_assert(offsetof(TRecord, processorField1) == 2, "TRecord order");
static_assert(offsetof(TRecord, key) > offsetof(TRecord, processorField1), "TRecord order");
static_assert(offsetof(TRecord, processorField2) > offsetof(TRecord, key), "TRecord order");
static_assert(offsetof(TRecord, textLength) > offsetof(TRecord, processorField2), "TRecord order");
static_assert(offsetof(TRecord, text) > offsetof(TRecord, textLength), "TRecord order");
static_assert(offsetof(TRecord, next) > offsetof(TRecord, text), "TRecord order");
static_assert(offsetof(TTaskContext, record) > offsetof(TTaskContext, processorData), "context");
#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
static_assert(sizeof(TParamList) == 12, "TParamList is 12 bytes on a 32-bit target");
static_assert(offsetof(TParamList, names) == 4 && offsetof(TParamList, values) == 8, "TParamList");
static_assert(sizeof(TRecord) == 24, "TRecord is 24 bytes on a 32-bit target");
static_assert(offsetof(TRecord, key) == 4 && offsetof(TRecord, processorField2) == 8 &&
                  offsetof(TRecord, textLength) == 12 && offsetof(TRecord, text) == 16 &&
                  offsetof(TRecord, next) == 20,
              "TRecord offsets on a 32-bit target");
static_assert(offsetof(TTaskContext, record) == 4, "TTaskContext: record is the second field");
#endif

// ---------------------------------------------------------------------------------------
// Result values.
namespace vorn {
constexpr int32_t kRecordRead = 1;                // readNext: a record was written
constexpr int32_t kNoMoreRecords = 16777215;      // readNext: 0xFFFFFF, no further record
constexpr int32_t kNoCurrentRecord = 7864;        // extractors: context without a record
constexpr int32_t kUnknownTask = 2003;            // processTask: no task of that name
constexpr int32_t kTasksComplete = 2100;          // task(s) complete
constexpr int32_t kTasksFailed = 2101;            // task(s) failed
}  // namespace vorn

// ---------------------------------------------------------------------------------------
// Export signatures. Hosts bind these by name; the modules define them with VORN_EXPORT.
// (Sorvane's `open` and `close` share their names with C library functions, so no prototype
// of them is declared here: hosts use the pointer types, and the module declares them in the
// one source file that defines the exports.)

// Processor: "Processor.dll".
using TLoadXml = int32_t (*)(const char* scriptFile);
using TTaskEntry = int32_t (*)(const char* taskName);  // processTask, processTaskDebug
using TAllTasksEntry = int32_t (*)();                  // processAllTasks, processAllTasksDebug

// Kestrun: the progress callback, found by name in the process.
using TProgress = int32_t (*)(TTaskContext* context);

// Sorvane: "Sorvane.dll" — reader API.
using TSorvaneOpen = int32_t (*)(TParamList* params);                          // open
using TSorvaneOpenReader = int32_t (*)(const char* fileName, TParamList* params);
using TSorvaneClose = int32_t (*)();                                           // close, closeReader
using TSorvaneIdClose = int32_t (*)(int32_t readerId);                         // id_closeReader
using TSorvaneReadNext = int32_t (*)(TTaskContext* context);                   // readNext
using TSorvaneReadRecordText = char* (*)(int32_t position, int32_t length);   // readRecordText
using TSorvaneIdReadRecordText = char* (*)(int32_t readerId, int32_t position, int32_t length);
using TSorvaneGetReaderType = int32_t (*)();                                   // getReaderType
using TSorvaneIdGetReaderType = int32_t (*)(int32_t readerId);                 // id_getReaderType
using TSorvaneSetName = void (*)(const char* name);    // setLanguageFile, setSymbolMap, blendSymbolMap
using TSorvaneIdSetName = void (*)(int32_t readerId, const char* name);        // id_ variants
using TSorvaneDetectSymbolMap = const char* (*)(const char* fileName);         // detectSymbolMap
using TSorvaneGetRecordPosition = int32_t (*)();                               // getRecordPosition
using TSorvaneIdGetRecordPosition = int32_t (*)(int32_t readerId);             // id_getRecordPosition
// Sorvane: module parameter registry.
using TRegistryIsParam = bool (*)(const char* name);                           // isParam (1 byte)
using TRegistryGetInt = int32_t (*)(const char* name);                         // getInt
using TRegistryGetStr = const char* (*)(const char* name);                     // getStr
using TRegistryGetParam = const void* (*)(const char* name);                   // getParam
using TRegistrySetInt = int32_t (*)(const char* name, int32_t value);          // setInt, gives -1
using TRegistrySetStr = int32_t (*)(const char* name, const char* value);      // setStr, gives -1
using TRegistrySetParam = int32_t (*)(const char* name, const void* data, int32_t size);

// Mirkel: "Mirkel.dll".
using TMirkelInit = int32_t (*)(TParamList* params);                 // init
using TKeyFunction = int32_t (*)(TTaskContext* context);             // ex*, pr*, resetKey

// Ostrel: "Ostrel.dll" — the language service that Mirkel binds.
using TLangHandle = void*;
using TOstrelGetLangData = TLangHandle (*)(const char* languageFile);
using TOstrelIsBlank = int32_t (*)(char c);
using TOstrelCharTest = int32_t (*)(TLangHandle lang, char c);       // isAlpha, isLower, isUpper
using TOstrelCharMap = char (*)(TLangHandle lang, char c);           // toUpper, toLower, invertCase
using TOstrelStrMap = char* (*)(TLangHandle lang, char* text);       // toUpperStr, toLowerStr
using TOstrelIsEmptyStr = int32_t (*)(const char* word, int32_t length);
using TOstrelIsEmpty = int32_t (*)(const char* text);                // isEmpty: nothing but blanks
using TOstrelGetWordCount = int32_t (*)(TLangHandle lang, const char* text);

// ---------------------------------------------------------------------------------------
// Allocation for memory that crosses a module boundary (see the rule at the top).
namespace vorn {
// A new text of `length` characters plus a NUL, copied from `source` (which need not be
// terminated; null gives `length` zero bytes); freed with freeText.
inline char* newText(const char* source, size_t length) {
  char* text = new char[length + 1];
  if (source) std::memcpy(text, source, length);
  else std::memset(text, 0, length);
  text[length] = '\0';
  return text;
}
// A new copy of a NUL-terminated text, or null for null.
inline char* duplicateText(const char* source) {
  if (!source) return nullptr;
  size_t length = 0;
  while (source[length]) ++length;
  return newText(source, length);
}
inline void freeText(char* text) { delete[] text; }
// A new record with every field zero; freed with freeRecord.
inline TRecord* newRecord() { return new TRecord{}; }
inline void freeRecord(TRecord* record) { delete record; }
}  // namespace vorn
