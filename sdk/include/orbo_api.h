/* ORBO_API marks the library's public operations. The shared library is built with every other
 * symbol hidden, so a function declared in a public header without this mark cannot be called
 * by a program that links the shared library. */
#ifndef ORBO_API_H
#define ORBO_API_H

#if defined(__GNUC__) || defined(__clang__)
#define ORBO_API __attribute__((visibility("default")))
#else
#define ORBO_API
#endif

#endif /* ORBO_API_H */
