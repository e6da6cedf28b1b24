// SPDX-License-Identifier: MIT
/* A sample cash-register driver component for Zorvel, written against the installed kit only
 * (zorvel/component.h, zorvel/members.h). It serves the whole member table from a small
 * register kept in memory: a state, a few registers, one firmware block, and an EKLZ that
 * holds nothing but its activation, so that "activation totals" can be read as a report.
 *
 * Its shape is the one a real driver would have: every typed member is built on the same
 * device commands the raw channel carries (device_answer below stands where a real driver
 * sends a frame to its register and waits for the reply), so both ways of reading a value
 * agree. Replace device_answer by your link and the rest stays.
 *
 * The contract this file follows is the driver interface page,
 * <prefix>/share/doc/zorvel/driver-interface.md.gz (/usr/share/... for the package).
 */
#include <ctype.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zorvel/component.h>
#include <zorvel/members.h>

#define SAMPLE_CLASS_ID "{7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}"
#define SAMPLE_VERSION "Sample driver 1.0"
#define SAMPLE_PASSWORD "30"

#define MAX_BYTES 256 /* the largest command or reply */
#define DISPIDS 256   /* every DISPID of the table is below this */

/* ---- the register in memory ------------------------------------------------------------ */

struct device {
  int mode, sub_mode;
  int reading;    /* 0 none, 1 activation totals digital, 2 the same as text */
  int next_block; /* index of the block "175005" gives next */
};

/* Packed BCD of a decimal digit string, two digits a byte. */
static void put_bcd(uint8_t* out, const char* digits, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    out[i] = (uint8_t)(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
}

static uint8_t bcd(int v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

static const char kFactoryNumber[] = "000000004242";
static const char kEklzNumber[] = "0000004242";
static const char kInn[] = "007700000042";
static const char kRnm[] = "000000000777";

/* The text form of the activation totals: 16-character lines in code page 866. */
static const char* const kActivationText[] = {
    "\x8a\x8a\x8c 000000004242",    /* ККМ  */
    "\x9d\x8a\x8b\x87  0000004242", /* ЭКЛЗ */
    "\x88\x8d\x8d 007700000042",    /* ИНН  */
    "00000001 #000123",
};
#define TEXT_LINES (sizeof kActivationText / sizeof kActivationText[0])
#define DIGITAL_BLOCKS 3

/* One block of the activation totals: a fragment (7 KKM header, 8 activation, 11 KPK line),
 * or a text line. Returns the reply length. */
static size_t report_block(const struct device* d, uint8_t* r) {
  size_t n = 3;
  r[2] = (uint8_t)(d->next_block + 1);
  if (d->reading == 2) {
    memcpy(r + 3, kActivationText[d->next_block], 16);
    return 3 + 16;
  }
  switch (d->next_block) {
    case 0:
      r[n++] = 7;
      memcpy(r + n, kFactoryNumber, 12), n += 12;
      put_bcd(r + n, kEklzNumber, 5), n += 5;
      put_bcd(r + n, kInn, 6), n += 6;
      break;
    case 1:
      r[n++] = 8;
      r[n++] = bcd(24), r[n++] = bcd(3), r[n++] = bcd(15); /* 2024-03-15 */
      r[n++] = bcd(9), r[n++] = bcd(30);                   /* 09:30 */
      put_bcd(r + n, kRnm, 6), n += 6;
      r[n++] = 0, r[n++] = 1; /* activation in shift 1, as a pair */
      break;
    default:
      r[n++] = 11;
      r[n++] = 0, r[n++] = 0, r[n++] = 0, r[n++] = 1; /* KPK number 1 */
      r[n++] = 0, r[n++] = 0x01, r[n++] = 0x23;       /* KPK value 123 */
      break;
  }
  return n;
}

/* A refused command is answered with the marker and the result code only. */
static size_t refuse(uint8_t* r, uint8_t code) {
  r[1] = code;
  return 2;
}

/* The register: one command in, one reply out (byte 0 the command code, byte 1 the result). */
static size_t device_answer(struct device* d, const uint8_t* c, size_t n, uint8_t* r) {
  memset(r, 0, MAX_BYTES);
  r[0] = n ? c[0] : 0;
  r[1] = 0;
  if (n == 0) return refuse(r, 2);
  switch (c[0]) {
    case 16: /* mode request */
      r[2] = (uint8_t)d->mode, r[3] = (uint8_t)d->sub_mode;
      return 4;
    case 17: /* device on / off */
      if (n != 2) return refuse(r, 2);
      r[2] = 99, r[3] = 1; /* model code, protocol version */
      return 4;
    case 29: /* enter mode */
    case 30: /* leave mode */ {
      size_t at = c[0] == 29 ? 2 : 1;
      if (n < at + 1 || n != at + 1 + c[at]) return refuse(r, 2);
      if (c[0] == 29 && c[1] > 15) return refuse(r, 3);
      if (c[at] != strlen(SAMPLE_PASSWORD) || memcmp(c + at + 1, SAMPLE_PASSWORD, c[at]) != 0)
        return refuse(r, 5);
      d->mode = c[0] == 29 ? c[1] : 0;
      d->sub_mode = 0;
      return 2;
    }
    case 31: /* print a line: this register has no tape */
    case 32: /* complete printout */
      return 2;
    case 33: /* receipt sum: no receipt is ever open */
      return 7;
    case 34: /* block version: one block */
      if (n != 2) return refuse(r, 2);
      if (c[1] != 1) return refuse(r, 11);
      r[2] = 1, r[3] = 0, r[4] = 0, r[5] = 7, r[6] = 866 / 256, r[7] = 866 % 256;
      return 8;
    case 63: /* state */
      r[2] = (uint8_t)d->mode, r[3] = (uint8_t)d->sub_mode;
      r[4] = 1, r[5] = 1;
      r[6] = 0x01 | 0x08 | (d->mode ? 0x02 : 0); /* fiscalised, EKLZ activated */
      r[7] = bcd(15), r[8] = bcd(3), r[9] = bcd(24);
      r[10] = bcd(12), r[11] = bcd(0), r[12] = bcd(0);
      r[14] = 1;            /* receipt number 1 */
      r[16] = 2;            /* two decimal places */
      r[17] = 0, r[18] = 1; /* last closed shift 1 */
      r[19] = 99;           /* model */
      r[21] = 2;            /* current shift 2 */
      r[28] = 1;            /* port */
      put_bcd(r + 29, kFactoryNumber, 6);
      memcpy(r + 35, "SAMPLE01", 8);
      return 43;
    case 69: /* printer flags: all well */
      return 3;
    case 145: { /* register read; all registers read 0 but these */
      static const uint8_t kLength[29] = {0, 7, 7, 7, 7, 7,  4, 4, 4, 4, 7, 7, 7,  7, 7,
                                          1, 4, 6, 7, 9, 15, 2, 6, 9, 3, 2, 1, 17, 10};
      if (n != 4) return refuse(r, 2);
      if (c[1] < 1 || c[1] > 28) return refuse(r, 3);
      switch (c[1]) {
        case 15:
          r[2] = bcd(4);
          break; /* re-registrations left */
        case 21:
          r[3] = 1;
          break; /* last closed shift */
        case 22:
          put_bcd(r + 2, kFactoryNumber, 6);
          break;
        case 23:
          r[2] = 99, memcpy(r + 3, "SAMPLE01", 8);
          break;
        case 24:
          r[2] = 32, r[4] = 0x84;
          break; /* 32 characters, 384 pixels */
        case 25:
          r[2] = 0x02, r[3] = 0x56;
          break; /* packet length 256 */
        case 26:
          r[2] = 1;
          break; /* one activation made */
        case 27:
          put_bcd(r + 2, kInn, 6), put_bcd(r + 8, kRnm, 6), r[15] = 1;
          break;
        case 28:
          put_bcd(r + 2, kEklzNumber, 5), r[10] = 1;
          break;
        default:
          break;
      }
      return 2 + (size_t)kLength[c[1]];
    }
    case 168: /* print the activation totals: nothing to print on */
      return d->mode == 6 ? 2 : refuse(r, 4);
    case 169:
    case 170:
    case 171:
    case 172:
    case 173:
      return d->mode == 6 ? refuse(r, 8) : refuse(r, 4);
    case 174: /* EKLZ state */
      r[7] = bcd(24), r[8] = bcd(3), r[9] = bcd(15), r[10] = bcd(9), r[11] = bcd(30);
      r[16] = 1; /* KPK number of the last document: the activation */
      put_bcd(r + 17, kEklzNumber, 5);
      r[22] = 0x0C; /* archive open, activated */
      r[24] = 2;
      return 25;
    case 175:
      if (n < 2) return refuse(r, 2);
      if (c[1] == 5) { /* next block */
        if (!d->reading) return refuse(r, 9);
        if (d->next_block >= (d->reading == 1 ? DIGITAL_BLOCKS : (int)TEXT_LINES))
          return refuse(r, 218);
        size_t len = report_block(d, r);
        d->next_block++;
        return len;
      }
      if (c[1] == 6) { /* end of the reading */
        if (!d->reading) return refuse(r, 9);
        d->reading = 0;
        return 2;
      }
      if (d->mode != 6) return refuse(r, 4);
      d->reading = 0;
      if (c[1] == 36 || c[1] == 164) { /* activation totals, digital or text */
        d->reading = c[1] == 36 ? 1 : 2;
        d->next_block = 0;
        size_t len = report_block(d, r);
        d->next_block = 1;
        return len;
      }
      if (c[1] >= 32 && c[1] <= 35) return refuse(r, 8); /* no shifts or documents */
      if (c[1] >= 160 && c[1] <= 163) return refuse(r, 8);
      return refuse(r, 3);
    default:
      return refuse(r, 1); /* unknown command */
  }
}

/* ---- the driver object ----------------------------------------------------------------- */

struct sample {
  zv_dispatch base; /* first, so that the boundary's pointer is the object's */
  atomic_int refs;
  int on;
  struct device device;
  int32_t wanted_mode;  /* Mode as put; Mode as got is the device's */
  int32_t num[DISPIDS]; /* the I4 and BOOL members, by DISPID */
  char* text[DISPIDS];  /* the text members, by DISPID (NULL reads as "") */
};

/* A copy from malloc, which free_value undoes. Standard C has no strdup before C23. */
static char* copy_text(const char* text) {
  const size_t n = strlen(text) + 1;
  char* copy = malloc(n);
  if (copy) memcpy(copy, text, n);
  return copy;
}

static void set_text(struct sample* s, int id, const char* value) {
  char* copy = copy_text(value ? value : "");
  if (!copy) return; /* keeps the old text; nothing better is possible here */
  free(s->text[id]);
  s->text[id] = copy;
}

/* Every method ends through result(): ErrorCode and ErrorText always belong to the last call. */
static int32_t result(struct sample* s, int32_t code) {
  char text[96];
  switch (code) {
    case ZV_RESULT_OK:
      snprintf(text, sizeof text, "Ошибок нет");
      break;
    case ZV_RESULT_NO_LINK:
      snprintf(text, sizeof text, "Нет связи с ККМ: устройство не включено");
      break;
    case ZV_RESULT_NO_SUCH_BLOCK:
      snprintf(text, sizeof text, "Нет такого блока");
      break;
    case -3:
      snprintf(text, sizeof text, "Неверный параметр");
      break;
    default:
      snprintf(text, sizeof text, "ККМ отказала в команде: код %d", -4000 - code);
      break;
  }
  s->num[ZV_DISPID_ErrorCode] = code;
  set_text(s, ZV_DISPID_ErrorText, text);
  return code;
}

static int32_t param_error(struct sample* s, int32_t code, const char* text) {
  s->num[ZV_DISPID_ParamErrorCode] = code;
  set_text(s, ZV_DISPID_ParamErrorText, text);
  return result(s, -3);
}

/* One exchange: the driver code of the reply's result byte (end of data counts as success). */
static int32_t exchange(struct sample* s, const uint8_t* c, size_t n, uint8_t* r, size_t* len) {
  *len = device_answer(&s->device, c, n, r);
  if (r[1] == 0 || r[1] == 218) return result(s, ZV_RESULT_OK);
  return result(s, r[1] == 11 ? ZV_RESULT_NO_SUCH_BLOCK : -4000 - r[1]);
}

static int32_t from_bcd(const uint8_t* r, size_t bytes) {
  int64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = v * 100 + (r[i] >> 4) * 10 + (r[i] & 15);
  return (int32_t)(v & 0x7FFFFFFF);
}

static void bcd_text(struct sample* s, int id, const uint8_t* r, size_t bytes) {
  char digits[2 * 16 + 1];
  for (size_t i = 0; i < bytes; ++i) {
    digits[2 * i] = (char)('0' + (r[i] >> 4));
    digits[2 * i + 1] = (char)('0' + (r[i] & 15));
  }
  digits[2 * bytes] = 0;
  set_text(s, id, digits);
}

/* Command bytes with the access password: a length byte and its characters. */
static size_t with_password(struct sample* s, uint8_t* c, size_t n) {
  const char* pw = s->text[ZV_DISPID_AccessPassword] ? s->text[ZV_DISPID_AccessPassword] : "";
  size_t len = strlen(pw) > 16 ? 16 : strlen(pw);
  c[n++] = (uint8_t)len;
  memcpy(c + n, pw, len);
  return n + len;
}

static int32_t execute_command(struct sample* s) {
  const char* t = s->text[ZV_DISPID_CommandText] ? s->text[ZV_DISPID_CommandText] : "";
  size_t digits = strlen(t), n = 0, len = 0;
  uint8_t c[MAX_BYTES], r[MAX_BYTES];
  set_text(s, ZV_DISPID_ReplyText, ""); /* no reply of an earlier command may stay */
  if (digits == 0 || digits % 3 != 0 || digits / 3 > MAX_BYTES)
    return param_error(s, 2, "Неверная длина CommandText");
  for (size_t i = 0; i < digits; i += 3) {
    int v = 0;
    for (size_t k = 0; k < 3; ++k) {
      if (t[i + k] < '0' || t[i + k] > '9') return param_error(s, 1, "Неверный CommandText");
      v = v * 10 + (t[i + k] - '0');
    }
    if (v > 255) return param_error(s, 1, "Неверный CommandText");
    c[n++] = (uint8_t)v;
  }
  int32_t code = exchange(s, c, n, r, &len);
  char* reply = malloc(3 * len + 1);
  if (reply) {
    for (size_t i = 0; i < len; ++i) snprintf(reply + 3 * i, 4, "%03u", (unsigned)r[i]);
    reply[3 * len] = 0;
    set_text(s, ZV_DISPID_ReplyText, reply);
    free(reply);
  }
  return code;
}

static int32_t call_method(struct sample* s, int32_t id) {
  uint8_t c[MAX_BYTES], r[MAX_BYTES];
  size_t n = 0, len = 0;
  int32_t code;
  int32_t* v = s->num;
  s->num[ZV_DISPID_ParamErrorCode] = 0;
  set_text(s, ZV_DISPID_ParamErrorText, "Ошибок в параметрах нет");
  if (id == ZV_DISPID_OpenSettings) return result(s, ZV_RESULT_OK); /* nothing to set */
  if (!s->on) {
    if (id == ZV_DISPID_ExecuteCommand) set_text(s, ZV_DISPID_ReplyText, "");
    return result(s, ZV_RESULT_NO_LINK);
  }
  switch (id) {
    case ZV_DISPID_ExecuteCommand:
      return execute_command(s);
    case ZV_DISPID_RefreshStatus:
      c[n++] = 63;
      if ((code = exchange(s, c, n, r, &len)) != 0) return code;
      v[ZV_DISPID_Mode] = r[2], v[ZV_DISPID_SubMode] = r[3];
      v[ZV_DISPID_CashierNumber] = r[4], v[ZV_DISPID_HallNumber] = r[5];
      v[ZV_DISPID_Fiscalized] = r[6] & 1, v[ZV_DISPID_PasswordEntered] = (r[6] >> 1) & 1;
      v[ZV_DISPID_DateDay] = from_bcd(r + 7, 1), v[ZV_DISPID_DateMonth] = from_bcd(r + 8, 1);
      v[ZV_DISPID_DateYear] = 2000 + from_bcd(r + 9, 1);
      v[ZV_DISPID_TimeHour] = from_bcd(r + 10, 1), v[ZV_DISPID_TimeMinute] = from_bcd(r + 11, 1);
      v[ZV_DISPID_TimeSecond] = from_bcd(r + 12, 1);
      v[ZV_DISPID_ReceiptNumber] = from_bcd(r + 13, 2), v[ZV_DISPID_ReceiptState] = r[15];
      v[ZV_DISPID_DecimalPlaces] = r[16], v[ZV_DISPID_ShiftNumber] = from_bcd(r + 17, 2);
      v[ZV_DISPID_ModelCode] = r[19], v[ZV_DISPID_PortNumber] = r[28];
      bcd_text(s, ZV_DISPID_FactoryNumber, r + 29, 6);
      {
        char firmware[9];
        memcpy(firmware, r + 35, 8);
        firmware[8] = 0;
        set_text(s, ZV_DISPID_FirmwareVersion, firmware);
      }
      return code;
    case ZV_DISPID_RefreshMode:
      c[n++] = 16;
      if ((code = exchange(s, c, n, r, &len)) == 0)
        v[ZV_DISPID_Mode] = r[2], v[ZV_DISPID_SubMode] = r[3];
      return code;
    case ZV_DISPID_EnterMode:
      if (s->wanted_mode < 0 || s->wanted_mode > 15)
        return param_error(s, 3, "Неверный номер режима");
      c[n++] = 29, c[n++] = (uint8_t)s->wanted_mode;
      n = with_password(s, c, n);
      if ((code = exchange(s, c, n, r, &len)) == 0)
        v[ZV_DISPID_Mode] = s->wanted_mode, v[ZV_DISPID_SubMode] = 0,
        v[ZV_DISPID_PasswordEntered] = 1;
      return code;
    case ZV_DISPID_LeaveMode:
      c[n++] = 30;
      n = with_password(s, c, n);
      if ((code = exchange(s, c, n, r, &len)) == 0)
        v[ZV_DISPID_Mode] = 0, v[ZV_DISPID_SubMode] = 0, v[ZV_DISPID_PasswordEntered] = 0;
      return code;
    case ZV_DISPID_PrintLine: {
      /* A real driver converts the line to the register's code page; this tape takes bytes. */
      const char* line = s->text[ZV_DISPID_LineText] ? s->text[ZV_DISPID_LineText] : "";
      size_t bytes = strlen(line) > 200 ? 200 : strlen(line);
      c[n++] = 31, c[n++] = (uint8_t)bytes;
      memcpy(c + n, line, bytes);
      return exchange(s, c, n + bytes, r, &len);
    }
    case ZV_DISPID_CompletePrintout:
      c[n++] = 32;
      return exchange(s, c, n, r, &len);
    case ZV_DISPID_QueryReceiptSum:
      c[n++] = 33;
      return exchange(s, c, n, r, &len) == 0 ? from_bcd(r + 2, 5) : 0;
    case ZV_DISPID_ReadBlockVersion:
      if (v[ZV_DISPID_BlockNumber] < 1) return param_error(s, 6, "Неверный номер блока");
      if (v[ZV_DISPID_BlockNumber] > 255) return result(s, ZV_RESULT_NO_SUCH_BLOCK);
      c[n++] = 34, c[n++] = (uint8_t)v[ZV_DISPID_BlockNumber];
      if ((code = exchange(s, c, n, r, &len)) == 0) {
        v[ZV_DISPID_BlockVersion] = r[2], v[ZV_DISPID_BlockSubversion] = r[3];
        v[ZV_DISPID_BlockBuild] = r[4] * 256 + r[5], v[ZV_DISPID_BlockCodePage] = r[6] * 256 + r[7];
      }
      return code;
    case ZV_DISPID_ReadRegister: {
      int reg = v[ZV_DISPID_RegisterIndex];
      if (reg < 0 || reg > 255) return param_error(s, 4, "Неверный номер регистра");
      if (v[ZV_DISPID_RegisterFirstParam] < 0 || v[ZV_DISPID_RegisterFirstParam] > 255 ||
          v[ZV_DISPID_RegisterSecondParam] < 0 || v[ZV_DISPID_RegisterSecondParam] > 255)
        return param_error(s, 5, "Неверный параметр регистра");
      c[n++] = 145, c[n++] = (uint8_t)reg;
      c[n++] = (uint8_t)v[ZV_DISPID_RegisterFirstParam];
      c[n++] = (uint8_t)v[ZV_DISPID_RegisterSecondParam];
      if ((code = exchange(s, c, n, r, &len)) != 0) return code;
      /* The registers this sample fills members from; the others are read raw. */
      if ((reg >= 1 && reg <= 5) || (reg >= 10 && reg <= 14))
        v[ZV_DISPID_RegisterValue] = from_bcd(r + 2, 7);
      else if ((reg >= 6 && reg <= 9) || reg == 16)
        v[ZV_DISPID_RegisterValue] = from_bcd(r + 2, 4);
      else if (reg == 15 || reg == 26)
        v[ZV_DISPID_RegisterValue] = from_bcd(r + 2, 1);
      else if (reg == 21)
        v[ZV_DISPID_ShiftNumber] = from_bcd(r + 2, 2);
      else if (reg == 22)
        bcd_text(s, ZV_DISPID_FactoryNumber, r + 2, 6);
      else if (reg == 25)
        v[ZV_DISPID_RegisterValue] = from_bcd(r + 2, 2);
      else if (reg == 27)
        bcd_text(s, ZV_DISPID_TaxpayerNumber, r + 2, 6),
            bcd_text(s, ZV_DISPID_RegistrationNumber, r + 8, 6);
      return code;
    }
    default:
      return result(s, ZV_RESULT_OK);
  }
}

static int32_t put_member(struct sample* s, int32_t id, const zv_value* in) {
  if (in->type == ZV_BSTR) {
    set_text(s, id, in->text);
    return ZV_OK;
  }
  if (id == ZV_DISPID_Mode) {
    s->wanted_mode = in->i4;
  } else if (id == ZV_DISPID_DeviceOn) {
    uint8_t c[2] = {17, in->i4 != 0}, r[MAX_BYTES];
    size_t len;
    s->on = in->i4 != 0;
    if (s->on) {
      memset(&s->device, 0, sizeof s->device);
      s->device.mode = 1;
      if (exchange(s, c, 2, r, &len) == 0) s->num[ZV_DISPID_ModelCode] = r[2];
    } else {
      result(s, ZV_RESULT_OK);
    }
  } else {
    s->num[id] = in->i4;
  }
  return ZV_OK;
}

/* The member's kinds and type from the table; 0 when there is no such member. */
static int find_member(int32_t id, unsigned* kinds, int32_t* type) {
  switch (id) {
#define SAMPLE_ROW(name, dispid, k, t) \
  case dispid:                         \
    *kinds = (k), *type = (t);         \
    return 1;
    ZV_MEMBERS(SAMPLE_ROW)
#undef SAMPLE_ROW
    default:
      return 0;
  }
}

static int32_t sample_invoke(zv_dispatch* self, int32_t id, int32_t kind, const zv_value* in,
                             zv_value* out) {
  struct sample* s = (struct sample*)self;
  unsigned kinds = 0;
  int32_t type = ZV_EMPTY;
  if (!out) return ZV_E_EXCEPTION;
  memset(out, 0, sizeof *out);
  if (!find_member(id, &kinds, &type)) return ZV_E_MEMBER_NOT_FOUND;
  switch (kind) {
    case ZV_GET:
      if (!(kinds & ZV_CAN_GET)) return ZV_E_BAD_KIND;
      out->type = type;
      if (type != ZV_BSTR) {
        out->i4 = s->num[id];
        return ZV_OK;
      }
      if (id == ZV_DISPID_DriverVersion) set_text(s, id, SAMPLE_VERSION);
      out->text = copy_text(s->text[id] ? s->text[id] : "");
      if (!out->text) return (out->type = ZV_EMPTY), ZV_E_OUT_OF_MEMORY;
      out->length = strlen(out->text);
      return ZV_OK;
    case ZV_PUT:
      if (!(kinds & ZV_CAN_PUT)) return ZV_E_BAD_KIND;
      if (!in || (type == ZV_BSTR ? in->type != ZV_BSTR || !in->text
                                  : in->type != ZV_I4 && in->type != ZV_BOOL))
        return ZV_E_TYPE_MISMATCH;
      return put_member(s, id, in);
    case ZV_METHOD:
      if (!(kinds & ZV_CAN_CALL)) return ZV_E_BAD_KIND;
      out->type = ZV_I4;
      out->i4 = call_method(s, id);
      return ZV_OK;
    default:
      return ZV_E_BAD_KIND;
  }
}

static void sample_add_ref(zv_dispatch* self) {
  atomic_fetch_add(&((struct sample*)self)->refs, 1);
}

static void sample_release(zv_dispatch* self) {
  struct sample* s = (struct sample*)self;
  if (atomic_fetch_sub(&s->refs, 1) != 1) return;
  for (int i = 0; i < DISPIDS; ++i) free(s->text[i]);
  free(s);
}

static void sample_free_value(zv_dispatch* self, zv_value* value) {
  (void)self;
  if (!value) return;
  free(value->text);
  memset(value, 0, sizeof *value);
}

static const zv_dispatch_vtbl kVtbl = {ZV_ABI_VERSION, sample_add_ref, sample_release,
                                       sample_invoke, sample_free_value};

/* Class identifiers are hex digits, and either case names the same class. */
static int same_class_id(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 0;
  return *a == *b;
}

__attribute__((visibility("default"))) int32_t zv_create_object(const char* class_id,
                                                                zv_dispatch** out) {
  if (!out) return ZV_E_EXCEPTION;
  *out = NULL;
  if (class_id && *class_id && !same_class_id(class_id, SAMPLE_CLASS_ID))
    return ZV_E_MEMBER_NOT_FOUND; /* an entry that names another class is not ours */
  struct sample* s = calloc(1, sizeof *s);
  if (!s) return ZV_E_OUT_OF_MEMORY;
  s->base.vtbl = &kVtbl;
  atomic_init(&s->refs, 1);
  result(s, ZV_RESULT_OK);
  s->num[ZV_DISPID_ParamErrorCode] = 0;
  set_text(s, ZV_DISPID_ParamErrorText, "Ошибок в параметрах нет");
  *out = &s->base;
  return ZV_OK;
}
