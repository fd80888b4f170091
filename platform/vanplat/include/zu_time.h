/* Time. All read one clock, which the test kit can replace by a virtual
 * clock. Any thread. */
#ifndef ZU_TIME_H
#define ZU_TIME_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZuJulianTime {
  int iYear;   /* years since 1900 */
  int iMonth;  /* 0..11 */
  int iDay;    /* 1..31 */
  int iHour;
  int iMinute;
  int iSecond;
  int iZoneSign; /* 1 for an offset >= 0, 0 for a negative one */
  int iZoneHours;
  int iZoneMinutes;
} ZuJulianTime;

/* Wall-clock milliseconds since 1970. */
unsigned long long zuDplGetTimeInMilliSeconds(void);
/* Wall-clock seconds since 1970. */
unsigned long long zuDplGetTimeInSeconds(void);
/* 0 filled, 13 NULL argument. */
int zuDplGetTimeOfDay(unsigned long long* sec, unsigned* usec);
/* Broken-down local time: 0 filled, 13 NULL, 5 clock failure. */
int zuDplGetJulianTime(ZuJulianTime* t);
/* Monotonic milliseconds since the platform started. */
unsigned long long zuDplGetMonotonicMilliSeconds(void);

#ifdef __cplusplus
}
#endif

#endif
