#ifndef CANTORIX_EXPORT_H
#define CANTORIX_EXPORT_H

// The library is built with hidden symbols; only what carries CANTORIX_API is
// part of the shared object's interface.
#if defined(__GNUC__)
#define CANTORIX_API __attribute__((visibility("default")))
#else
#define CANTORIX_API
#endif

#endif  // CANTORIX_EXPORT_H
