/*
 * Defines the thermal state kept for a video source and the functions that convert it from and to
 * XML. The parse functions fill the configuration records from a request, the fragment writers
 * turn single records into text, and the reply writers look up a source by its token and wrap
 * those fragments. Flag words decide which optional parts are written, so setting a value without
 * its bit leaves it out of the reply. The radiometry records also depend on the order of their
 * members, which the code walks by index.
 */
#pragma once
// Records, readers and writers of the thermal service of the schema codec. The
// conventions (text rules, writer and reader contracts) are those of
// onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

// Returned by the reply writers in place of their normal result when the source exists but has no
// thermal records; which of the two is used depends on whether radiometry was asked for.
enum { ONVIF_ERR_NoRadiometryForSource = -4002, ONVIF_ERR_NoThermalForSource = -4003 };
// WhiteHot is 0, so a zeroed configuration already holds a valid polarity.
enum { Polarity_WhiteHot = 0, Polarity_BlackHot = 1 };

// Both temperatures are optional and independent, and a value of 0 is a real reading, so presence
// must be taken from the bits.
typedef struct onvif_NUCTable {
    onvif_record_flags flags;   // 0x1 LowTemperature, 0x2 HighTemperature
    char Name[100];
    char token[100];
    float LowTemperature;
    float HighTemperature;
} onvif_NUCTable;

typedef struct onvif_ColorPalette {
    char Name[100];
    char token[100];
    char Type[32];
} onvif_ColorPalette;

typedef struct onvif_ThermalConfiguration {
    onvif_record_flags flags;   // 0x1 NUCTable, 0x2 Cooler
    onvif_ColorPalette ColorPalette;
    int Polarity;
    onvif_NUCTable NUCTable;
    onvif_record_flags CoolerFlags;   // 0x1 RunTime is written
    int CoolerEnabled;
    float CoolerRunTime;
} onvif_ThermalConfiguration;

// Member order is part of the contract: the reader and writer step through the eight floats by
// index, alongside a table of names. Optional member i has the bit 1 << (i - 3), so
// AtmosphericTransmittance, at index 5, has 0x4.
typedef struct onvif_RadiometryGlobalParameters {
    onvif_record_flags flags;   // 0x1 RelativeHumidity, 0x2 AtmosphericTemperature, 0x4 AtmosphericTransmittance,
                                // 0x8 ExtOpticsTemperature, 0x10 ExtOpticsTransmittance
    float ReflectedAmbientTemperature;
    float Emissivity;
    float DistanceToObject;
    float RelativeHumidity;
    float AtmosphericTemperature;
    float AtmosphericTransmittance;
    float ExtOpticsTemperature;
    float ExtOpticsTransmittance;
} onvif_RadiometryGlobalParameters;

typedef struct onvif_RadiometryConfiguration {
    onvif_record_flags flags;   // 0x1 RadiometryGlobalParameters
    onvif_RadiometryGlobalParameters RadiometryGlobalParameters;
} onvif_RadiometryConfiguration;

// Keeps its ranges in the same order and with the same bits as the values. Any change to one
// record has to be made in the other and in the name table.
typedef struct onvif_RadiometryGlobalParameterOptions {
    onvif_record_flags flags;   // the optional bits of onvif_RadiometryGlobalParameters
    onvif_FloatRange ReflectedAmbientTemperature;
    onvif_FloatRange Emissivity;
    onvif_FloatRange DistanceToObject;
    onvif_FloatRange RelativeHumidity;
    onvif_FloatRange AtmosphericTemperature;
    onvif_FloatRange AtmosphericTransmittance;
    onvif_FloatRange ExtOpticsTemperature;
    onvif_FloatRange ExtOpticsTransmittance;
} onvif_RadiometryGlobalParameterOptions;

typedef struct onvif_ThermalConfigurationOptions {
    // The number of entries in use; the reply writer stops at 10 even if the count is larger.
    int sizeColorPalette;
    onvif_ColorPalette ColorPalette[10];
    int sizeNUCTable;
    onvif_NUCTable NUCTable[10];
    onvif_record_flags CoolerOptionsFlags;   // 0x1 CoolerOptions given
    int CoolerEnabled;
} onvif_ThermalConfigurationOptions;

// The thermal records kept with a video source (onvif_VideoSource::thermal,
// a heap block freed with free()).
typedef struct onvif_VideoSourceThermal {
    // Everything is stored inline, with no pointers to other blocks, so a single free() of this
    // record releases it all.
    onvif_ThermalConfiguration Configuration;
    onvif_ThermalConfigurationOptions ConfigurationOptions;
    onvif_RadiometryConfiguration RadiometryConfiguration;
    onvif_record_flags RadiometryOptionsFlags;   // 0x1 given
    onvif_RadiometryGlobalParameterOptions RadiometryOptions;
} onvif_VideoSourceThermal;

int parse_tth_Configuration(XML_NODE *p_node, onvif_ThermalConfiguration *p_req);
int parse_tth_RadiometryGlobalParameters(XML_NODE *p_node, onvif_RadiometryGlobalParameters *p_req);
int parse_tth_RadiometryConfiguration(XML_NODE *p_node, onvif_RadiometryConfiguration *p_req);

int build_tth_NUCTable(char *p_buf, int mlen, const onvif_NUCTable *p);
int build_tth_Configuration(char *p_buf, int mlen, const onvif_ThermalConfiguration *p);
int build_tth_RadiometryGlobalParameters(char *p_buf, int mlen, const onvif_RadiometryGlobalParameters *p);
int build_tth_RadiometryConfiguration(char *p_buf, int mlen, const onvif_RadiometryConfiguration *p);
int build_tth_RadiometryGlobalParameterOptions(char *p_buf, int mlen, const onvif_RadiometryGlobalParameterOptions *p);

// argv: the video source token
int build_tth_GetConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tth_GetConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tth_GetRadiometryConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tth_GetRadiometryConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
// The two setter replies only confirm the call and do not look up the video source.
int build_tth_SetConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tth_SetRadiometryConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
