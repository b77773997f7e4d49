// TParamList: the parameter list that crosses module boundaries (layout in HostInterface.h).
#include <cstdlib>
#include <cstring>

#include "HostInterface.h"

// Keeps named text parameters in two parallel arrays, where entry i of one names the value at
// entry i of the other. Lookups share a linear, case-sensitive search, and setStr either replaces
// the value it finds or grows both arrays by one. The list owns its arrays and texts, so a copy
// duplicates both.
TParamList::TParamList() : count(0), names(nullptr), values(nullptr) {}

TParamList::TParamList(const TParamList& other)
    : count(other.count), names(nullptr), values(nullptr) {
  // A count of zero or less leaves both arrays null, an empty list the destructor can handle.
  if (count <= 0) {
    count = 0;
    return;
  }
  names = new char*[count];
  values = new char*[count];
  for (int32_t i = 0; i < count; ++i) {
    names[i] = vorn::duplicateText(other.names[i]);
    values[i] = vorn::duplicateText(other.values[i]);
  }
}

TParamList::~TParamList() {
  for (int32_t i = 0; i < count; ++i) {
    vorn::freeText(names[i]);
    vorn::freeText(values[i]);
  }
  delete[] values;
  delete[] names;
}

int32_t TParamList::find(const char* name) const {
  if (!name) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (names[i] && std::strcmp(names[i], name) == 0) return i;
  return -1;
}

// True also for a name set to "": setStr stores that as null, which getStr can't tell from a
// missing name.
bool TParamList::isParam(const char* name) const { return find(name) >= 0; }

const char* TParamList::valueAt(int32_t index) const {
  return (index >= 0 && index < count) ? values[index] : nullptr;
}

const char* TParamList::getStr(const char* name) const { return valueAt(find(name)); }

int32_t TParamList::getInt(const char* name) const {
  const char* value = getStr(name);
  return value ? std::atoi(value) : 0;
}

void TParamList::setStr(const char* name, const char* value) {
  if (!name) return;
  int32_t index = find(name);
  if (index < 0) {
    char** newNames = new char*[count + 1];
    char** newValues = new char*[count + 1];
    // Only the pointers move, so a text getStr gave for another entry stays valid.
    for (int32_t i = 0; i < count; ++i) {
      newNames[i] = names[i];
      newValues[i] = values[i];
    }
    delete[] names;
    delete[] values;
    names = newNames;
    values = newValues;
    names[count] = vorn::duplicateText(name);
    // Null, so that the release of the old value below finds none.
    values[count] = nullptr;
    index = count++;
  }
  // Copy before freeing: the new value may be the entry's own current value (a caller that
  // writes back what getStr gave it).
  char* copy = (value && *value) ? vorn::duplicateText(value) : nullptr;
  vorn::freeText(values[index]);
  values[index] = copy;
}
