// SPDX-License-Identifier: MIT
/* zorvel/component.h: the binary boundary between a program and a driver component library.
 *
 * Plain C, so that a component built by another compiler (or in another language) can be
 * plugged in. A component library exports one function, zv_create_object, and hands out
 * objects that are reached only through the function table below, by member number (DISPID)
 * and kind (get, put, method). The driver interface page tells the whole contract
 * (driver-interface.md, installed as <prefix>/share/doc/zorvel/driver-interface.md.gz); in short:
 *  - texts are UTF-8, NUL-terminated, and hold no NUL inside;
 *  - a text that a component puts into an out value is the component's: the caller frees it
 *    through the same object's free_value, never with its own free;
 *  - the caller owns the in value of a put; the component copies what it keeps;
 *  - an object is used by one thread at a time; add_ref and release may come from any thread.
 */
#ifndef ZORVEL_COMPONENT_H
#define ZORVEL_COMPONENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_ABI_VERSION 1u

/* Value types; the numbers are those of the automation variant types they stand for. */
enum zv_type { ZV_EMPTY = 0, ZV_I4 = 3, ZV_BSTR = 8, ZV_BOOL = 11 };

/* Member kinds, the kind argument of invoke. */
enum zv_kind { ZV_GET = 1, ZV_PUT = 2, ZV_METHOD = 3 };

/* Results of invoke. Anything but ZV_OK means the call itself failed (the object raised);
 * a device's or a driver's refusal is no such failure, it is told by ErrorCode. */
enum zv_status {
  ZV_OK = 0,
  ZV_E_MEMBER_NOT_FOUND = 1, /* no member with this DISPID */
  ZV_E_BAD_KIND = 2,         /* the member exists but not with this kind */
  ZV_E_TYPE_MISMATCH = 3,    /* a put with a value of the wrong type */
  ZV_E_EXCEPTION = 4,        /* the member raised an error of its own */
  ZV_E_OUT_OF_MEMORY = 5
};

typedef struct zv_value {
  int32_t type;  /* enum zv_type */
  int32_t i4;    /* ZV_I4; ZV_BOOL: zero is false, anything else is true */
  char* text;    /* ZV_BSTR: UTF-8, NUL-terminated; may hold no NUL inside */
  size_t length; /* ZV_BSTR: bytes in text, without the terminating NUL */
} zv_value;

typedef struct zv_dispatch zv_dispatch;

typedef struct zv_dispatch_vtbl {
  uint32_t abi_version; /* ZV_ABI_VERSION */
  void (*add_ref)(zv_dispatch* self);
  /* Drops one reference; the last one frees the object. */
  void (*release)(zv_dispatch* self);
  /* in: the value of a put (ignored for get and method); out: the value of a get or the
   * returned value of a method, set only when the status is ZV_OK. The caller passes *out
   * empty and always hands it to free_value afterwards, whatever the status. */
  int32_t (*invoke)(zv_dispatch* self, int32_t dispid, int32_t kind, const zv_value* in,
                    zv_value* out);
  /* Frees what invoke allocated inside *value and leaves it empty. */
  void (*free_value)(zv_dispatch* self, zv_value* value);
} zv_dispatch_vtbl;

struct zv_dispatch {
  const zv_dispatch_vtbl* vtbl;
};

/* Exported by a component library. class_id is the identifier of the registry entry
 * ("{8-4-4-4-12}"). On success stores a new object with one reference and returns ZV_OK. */
typedef int32_t (*zv_create_object_fn)(const char* class_id, zv_dispatch** out);
#define ZV_CREATE_OBJECT_SYMBOL "zv_create_object"

#ifdef __cplusplus
}
#endif

#endif
