/*
 * Declares the fixed-layout records for media, PTZ and media2 messages, and the functions that
 * move them between XML nodes and text buffers. The parse functions take an XML node and fill a
 * caller-supplied record; the build functions take a buffer with its length and a const record.
 * The reply builders share one signature with an untyped last argument, so each can be handled
 * through the same function pointer type. Optional parts are marked by bits in flag members, lists
 * are mostly inline arrays with a count beside them, and a few records link to others through
 * pointers. The base types used here, such as onvif_record_flags, onvif_IntRange and XML_NODE,
 * must already be declared when this text is reached.
 */
#pragma once
// Media, media options, PTZ and media2 records of the ONVIF schema codec.
// Included by onvif_schema.h; not meant to be included alone.

/*************************************************************************
 * Media configurations
 *************************************************************************/

typedef struct onvif_MulticastConfiguration {
    // Embedded by value in the encoder and metadata records, so it has no null state. Where
    // absence matters, the enclosing record's flags have to say so, as bit 0x2 does in
    // onvif_VideoEncoder2Configuration.
    char IPv4Address[32];
    int Port;
    int TTL;
    int AutoStart;
} onvif_MulticastConfiguration;

// token identifies this configuration, while SourceToken names the video source it draws from. The
// two are separate identifiers and must not be swapped in lookups.
typedef struct onvif_VideoSourceConfiguration {
    onvif_record_flags flags;
    char Name[100];
    int UseCount;
    char token[100];
    char SourceToken[100];
    struct { int x, y, width, height; } Bounds;
} onvif_VideoSourceConfiguration;

// The device model's video encoder configuration (media and media2 views).
typedef struct onvif_VideoEncoder2Configuration {
    // A bit marked "(value)" is itself the boolean: GuaranteedFrameRate and Signed have no member
    // below, so a clear bit reads as false and cannot be told apart from "not given". The other
    // bits only state presence, and the data sits in the member of that name.
    onvif_record_flags flags;   // 0x1 RateControl, 0x2 Multicast, 0x4 GovLength, 0x8 Profile,
                                // 0x10 AnchorFrameDistance, 0x20 GuaranteedFrameRate (value), 0x40 Signed (value)
    char Name[100];
    int UseCount;
    char token[100];
    // Encoding and encoding differ only in case. The first is the codec as text, the second the
    // numeric media1 code, so a codec change has to update both or the media1 and media2 views
    // will disagree.
    char Encoding[64];
    // The code is also the bit position in onvif_VideoEncoderConfigurationOptions.flags: H264 is
    // 2, and 1 << 2 gives 0x4, its H264 bit.
    int encoding;               // media1 code: 0 JPEG, 1 MPEG4, 2 H264
    int Width, Height;
    // These bits are separate from flags: 0x1 in flags says rate control as a whole is present,
    // 0x1 here says only that ConstantBitRate was given. This keeps an explicit ConstantBitRate of
    // 0 distinct from an omitted one.
    onvif_record_flags RateControlFlags; // 0x1 ConstantBitRate given
    // A float here but an int in the media1 request record, so a fractional rate such as 12.5
    // survives in this record and is cut to 12 when assigned to the other.
    float FrameRateLimit;
    int BitrateLimit;
    int ConstantBitRate;
    int EncodingInterval;
    onvif_MulticastConfiguration Multicast;
    float Quality;
    // One GOV length serves whichever codec is chosen, while the request record keeps separate
    // MPEG4 and H264 members. Bit 0x4 of flags says whether it is set.
    int GovLength;
    // The profile is held as text, whereas the media1 request carries a number per codec, so
    // moving a request into this record takes a conversion and not a plain copy.
    char Profile[64];
    int AnchorFrameDistance;
    int SessionTimeout;
} onvif_VideoEncoder2Configuration;

// The media1 SetVideoEncoderConfiguration request record.
typedef struct onvif_VideoEncoderConfiguration {
    // The bits do not line up with those of onvif_VideoEncoder2Configuration: 0x2 means MPEG4 here
    // but Multicast there, and 0x4 means H264 here but GovLength there. Translate them one by one
    // and never copy the whole word.
    onvif_record_flags flags;   // 0x1 RateControl, 0x2 MPEG4, 0x4 H264
    char Name[100];
    int UseCount;
    char token[100];
    int Encoding;
    int Width, Height;
    // An integer here, while the device record holds Quality as a float.
    int Quality;
    onvif_record_flags RateControlFlags; // 0x1 ConstantBitRate given
    int FrameRateLimit;
    int EncodingInterval;
    int BitrateLimit;
    int ConstantBitRate;
    // The MPEG4 pair counts only when flags has 0x2, and the H264 pair below only when it has 0x4.
    // Check the bit first, because 0 is also a valid profile code (SP or Baseline).
    int Mpeg4GovLength;
    int Mpeg4Profile;           // 0 SP, 1 ASP
    int H264GovLength;
    // The code is the bit position in onvif_H264Options.Profiles, so a request can be checked with
    // 1 << H264Profile: High is 3, giving 0x8. Mpeg4Profile relates to onvif_Mpeg4Options.Profiles
    // in the same way, with ASP as 1 giving 0x2.
    int H264Profile;            // 0 Baseline, 1 Main, 2 Extended, 3 High
    onvif_MulticastConfiguration Multicast;
    int SessionTimeout;
} onvif_VideoEncoderConfiguration;

typedef struct onvif_AudioSourceConfiguration {
    char Name[100];
    int UseCount;
    char token[100];
    char SourceToken[100];
} onvif_AudioSourceConfiguration;

// The device-side audio encoder record. Both the media1 and the media2 configuration builders take
// it, while the media1 request is parsed into onvif_AudioEncoderConfiguration.
typedef struct onvif_AudioEncoder2Configuration {
    onvif_record_flags flags;   // 0x1 Multicast
    char Name[100];
    int UseCount;
    char token[100];
    char Encoding[32];
    // Kept next to the text form in Encoding, as in the video record, and to be updated together
    // with it. These codes are not bit positions in onvif_AudioDecoderConfigurationOptions.flags,
    // which lists the codecs in another order.
    int encoding;               // media1 code: 0 G711, 1 G726, 2 AAC
    onvif_MulticastConfiguration Multicast;
    int Bitrate;
    int SampleRate;
    int SessionTimeout;
} onvif_AudioEncoder2Configuration;

// The media1 request form: the codec is a number only, and there is no flags member, so the record
// cannot show whether the multicast part was given.
typedef struct onvif_AudioEncoderConfiguration {
    char Name[100];
    int UseCount;
    char token[100];
    int Encoding;
    int Bitrate;
    int SampleRate;
    onvif_MulticastConfiguration Multicast;
    int SessionTimeout;
} onvif_AudioEncoderConfiguration;

typedef struct onvif_AudioDecoderConfiguration {
    char Name[100];
    int UseCount;
    char token[100];
} onvif_AudioDecoderConfiguration;

typedef struct onvif_AudioOutputConfiguration {
    // Only SendPrimacy is optional here. OutputLevel has no presence bit, so a value of 0 is
    // simply level 0.
    onvif_record_flags flags;   // 0x1 SendPrimacy
    char Name[100];
    int UseCount;
    char token[100];
    char OutputToken[100];
    char SendPrimacy[100];
    int OutputLevel;
} onvif_AudioOutputConfiguration;

// Holds at most five output tokens and five primacy entries. The counts are signed int here,
// unlike the uint32_t counts of most option records below, so take care when comparing them with
// unsigned values.
typedef struct onvif_AudioOutputConfigurationOptions {
    int sizeOutputTokensAvailable;
    char OutputTokensAvailable[5][100];
    int sizeSendPrimacyOptions;
    char SendPrimacyOptions[5][100];
    onvif_IntRange OutputLevelRange;
} onvif_AudioOutputConfigurationOptions;

typedef struct onvif_MetadataConfiguration {
    // Bit 0x1 says that Analytics was given, and the member of that name then holds its value, so
    // "false" and "not given" stay apart. GeoLocation and ShapePolygon have no member, and their
    // bits are the values themselves.
    onvif_record_flags flags;   // 0x1 Analytics, 0x2 PTZStatus, 0x4 Events, 0x8 CompressionType,
                                // 0x10 AnalyticsEngineConfiguration, 0x20 GeoLocation (value), 0x40 ShapePolygon (value)
    char Name[100];
    int UseCount;
    char token[100];
    int Analytics;
    int SessionTimeout;
    char CompressionType[100];
    // With 0x2 set in flags, these bits carry the two filter settings. Flags 0x2 with
    // PTZStatusFlags 0x0 therefore means a filter that asks for neither status nor position, which
    // differs from having no filter.
    onvif_record_flags PTZStatusFlags; // 0x1 Status, 0x2 Position (values)
    char Dialect[1024];
    char TopicExpression[256];
    onvif_MulticastConfiguration Multicast;
    // The head of engine configuration data held outside this record. Assigning the struct copies
    // only the pointer, so two copies then share the same data and only one of them may release
    // it.
    onvif_Config *AnalyticsEngineConfiguration;
} onvif_MetadataConfiguration;

// X, Y and Z are the three colour components. Transparent is optional and counts only when bit 0x2
// is set, since 0 is itself a possible value.
typedef struct onvif_OSDColor {
    onvif_record_flags flags;   // 0x2 Transparent
    float X, Y, Z;
    int Transparent;
} onvif_OSDColor;

typedef struct onvif_OSDConfiguration {
    // Tells which payload is present: 0x1 for the text members from TextFlags to PlainText, 0x2
    // for ImgPath. It should agree with Type, where 0 is Text and 1 is Image.
    onvif_record_flags flags;   // 0x1 TextString, 0x2 Image
    char token[100];
    char VideoSourceConfigurationToken[100];
    // The code is the bit position of the type bits in onvif_OSDConfigurationOptions.flags: Image
    // is 1, and 1 << 1 gives 0x2.
    int Type;                   // 0 Text, 1 Image, 2 Extended
    onvif_record_flags PositionFlags; // 0x1 Pos
    // Matches the position bits of the options record when shifted from 0x8: Custom is 4, and 0x8
    // << 4 gives 0x80. Pos is read only when PositionFlags has 0x1, as the corner positions need
    // no coordinates.
    int PositionType;           // 0 UpperLeft, 1 UpperRight, 2 LowerLeft, 3 LowerRight, 4 Custom
    onvif_Vector2D Pos;
    // Presence bits for the text members alone. A date-and-time OSD with both formats and nothing
    // else has TextType 3 and TextFlags 0x1 | 0x2 = 0x3.
    onvif_record_flags TextFlags; // 0x1 DateFormat, 0x2 TimeFormat, 0x4 FontSize, 0x8 FontColor, 0x10 BackgroundColor, 0x20 PlainText
    int TextType;               // 0 Plain, 1 Date, 2 Time, 3 DateAndTime
    char DateFormat[64];
    char TimeFormat[64];
    int FontSize;
    onvif_OSDColor FontColor;
    onvif_OSDColor BackgroundColor;
    char PlainText[256];
    char ImgPath[256];
} onvif_OSDConfiguration;

typedef struct onvif_VideoSourceMode {
    // Enabled and Reboot have no members, so their bits are the values. Description is a presence
    // bit for the text below.
    onvif_record_flags flags;   // 0x1 Description, 0x2 Enabled (value), 0x4 Reboot (value)
    float MaxFramerate;
    char Encodings[32];
    char Description[128];
    char token[100];
    int Width, Height;
} onvif_VideoSourceMode;

// Two optional tokens that narrow a query. It is filled by parse_trt_AddConfiguration and is also
// the argument of several options replies, so test each bit before reading its token: flags of 0
// means neither was given.
typedef struct onvif_ConfigurationRequest {
    onvif_record_flags flags;   // 0x1 ConfigurationToken, 0x2 ProfileToken
    char ConfigurationToken[100];
    char ProfileToken[100];
} onvif_ConfigurationRequest;

typedef struct onvif_MediaUri {
    char Uri[300];
    int InvalidAfterConnect;
    int InvalidAfterReboot;
    int Timeout;
} onvif_MediaUri;

// Shared by the OSD and the mask listings. The two filters are independent, so flags may be 0x0,
// 0x1, 0x2 or 0x3, and 0x0 means the list is not narrowed.
typedef struct onvif_GetOSDs_Request {
    onvif_record_flags flags;   // 0x1 token given, 0x2 ConfigurationToken given (media2 filters)
    char token[100];
    char ConfigurationToken[100]; // the video source configuration of the OSDs or masks listed
} onvif_GetOSDs_Request;

/*************************************************************************
 * Media configuration options
 *************************************************************************/

typedef struct onvif_RotateOptions {
    // The record is embedded by value in onvif_VideoSourceConfigurationOptions and so cannot be
    // null; this bit takes the place of a null test.
    onvif_record_flags flags;   // 0x1 present
    // A set of supported modes and not a single choice. OFF and ON without AUTO is 0x1 | 0x2 =
    // 0x3, and 0x8 adds the Reboot property on top of the modes.
    onvif_record_flags Mode;    // 0x1 OFF, 0x2 ON, 0x4 AUTO, 0x8 Reboot
    onvif_IntList DegreeList;
} onvif_RotateOptions;

typedef struct onvif_VideoSourceConfigurationOptions {
    onvif_record_flags flags;   // 0x1 Extension, 0x2 MaximumNumberOfProfiles
    onvif_IntRange XRange, YRange, WidthRange, HeightRange;
    // The number of used rows in the array below, which must not exceed 10. Check the limit before
    // adding a token, as nothing in the record enforces it.
    uint32_t sizeVideoSourceTokensAvailable;
    char VideoSourceTokensAvailable[10][100];
    onvif_RotateOptions Rotate;
    int MaximumNumberOfProfiles;
} onvif_VideoSourceConfigurationOptions;

typedef struct onvif_JpegOptions {
    // Fixed at eight entries with no count beside it, so the entries themselves have to show which
    // of them are in use. The MPEG4, H264 and encoder2 option records do the same.
    onvif_VideoResolution ResolutionsAvailable[8];
    onvif_IntRange FrameRateRange;
    onvif_IntRange EncodingIntervalRange;
} onvif_JpegOptions;

// Profiles is a set, so a device offering both SP and ASP has 0x1 | 0x2 = 0x3. The ranges apply to
// the codec as a whole, not to each profile.
typedef struct onvif_Mpeg4Options {
    onvif_record_flags Profiles; // 0x1 SP, 0x2 ASP
    onvif_VideoResolution ResolutionsAvailable[8];
    onvif_IntRange GovLengthRange;
    onvif_IntRange FrameRateRange;
    onvif_IntRange EncodingIntervalRange;
} onvif_Mpeg4Options;

typedef struct onvif_H264Options {
    onvif_record_flags Profiles; // 0x1 Baseline, 0x2 Main, 0x4 Extended, 0x8 High
    onvif_VideoResolution ResolutionsAvailable[8];
    onvif_IntRange GovLengthRange;
    onvif_IntRange FrameRateRange;
    onvif_IntRange EncodingIntervalRange;
} onvif_H264Options;

// Each codec can appear twice: as a base record selected by flags, and as an Ext record that is
// paired with a bitrate range. The base records have no place for a bitrate range.
typedef struct onvif_VideoEncoderConfigurationOptions {
    onvif_record_flags flags;   // 0x1 JPEG, 0x2 MPEG4, 0x4 H264, 0x8 Extension
    onvif_IntRange QualityRange;
    onvif_JpegOptions JPEG;
    onvif_Mpeg4Options MPEG4;
    onvif_H264Options H264;
    // Uses the same codec order as flags but is a separate word, consulted when flags has 0x8.
    // H264 offered in both places means 0x4 | 0x8 = 0xC in flags and 0x4 here.
    onvif_record_flags ExtensionFlags; // 0x1 JPEG, 0x2 MPEG4, 0x4 H264
    onvif_JpegOptions ExtJPEG;
    onvif_IntRange ExtJPEGBitrateRange;
    onvif_Mpeg4Options ExtMPEG4;
    onvif_IntRange ExtMPEG4BitrateRange;
    onvif_H264Options ExtH264;
    onvif_IntRange ExtH264BitrateRange;
} onvif_VideoEncoderConfigurationOptions;

typedef struct onvif_MetadataConfigurationOptions {
    onvif_record_flags flags;   // 0x1 GeoLocation (value), 0x2 Extension
    // Each bit is a supported capability, and status and position are separate for pan/tilt and
    // for zoom. A device reporting only pan/tilt, both status and position, has 0x1 | 0x4 = 0x5.
    onvif_record_flags PTZStatusFilter; // 0x1 PanTiltStatus, 0x2 ZoomStatus, 0x4 PanTiltPosition, 0x8 ZoomPosition
    uint32_t sizeCompressionType;
    char CompressionType[4][32];
} onvif_MetadataConfigurationOptions;

// One node for each codec entry, chained through next and ended by a null pointer. The const build
// function for this type takes one such node.
typedef struct onvif_AudioEncoder2ConfigurationOptions {
    struct onvif_AudioEncoder2ConfigurationOptions *next;
    char Encoding[32];
    // -1 marks an encoding without a media1 code. Test for it before using the value as an index
    // or a shift count.
    int encoding;               // media1 code, -1 none
    onvif_IntList BitrateList;
    onvif_IntList SampleRateList;
} onvif_AudioEncoder2ConfigurationOptions;

typedef struct onvif_AudioDecoderConfigurationOptions {
    // The bit order is AAC, G711, G726, while the audio encoder code runs G711, G726, AAC.
    // Shifting by that code picks the wrong codec: AAC is 2, but 1 << 2 is 0x4, which is G726
    // here.
    onvif_record_flags flags;   // 0x1 AAC, 0x2 G711, 0x4 G726
    onvif_IntList AACBitrate, AACSampleRateRange;
    onvif_IntList G711Bitrate, G711SampleRateRange;
    onvif_IntList G726Bitrate, G726SampleRateRange;
} onvif_AudioDecoderConfigurationOptions;

// Offers colours as a list of fixed values, as ranges per colour space, or both. Each part has its
// own count of at most 10, and a count of 0 leaves that part empty.
typedef struct onvif_ColorOptions {
    uint32_t sizeColorList;
    struct { onvif_record_flags flags; float X, Y, Z; char Colorspace[128]; } ColorList[10];
    uint32_t sizeColorspaceRange;
    struct { onvif_FloatRange X, Y, Z; char Colorspace[128]; } ColorspaceRange[10];
} onvif_ColorOptions;

typedef struct onvif_OSDColorOptions {
    onvif_record_flags flags;   // 0x1 Color, 0x2 Transparent
    onvif_ColorOptions Color;
    onvif_IntRange Transparent;
} onvif_OSDColorOptions;

typedef struct onvif_OSDTextOptions {
    // The low four bits follow TextType of onvif_OSDConfiguration, so support can be tested with 1
    // << TextType: DateAndTime is 3, giving 0x8. The higher bits are presence bits for members of
    // this record.
    onvif_record_flags flags;   // 0x1 Plain, 0x2 Date, 0x4 Time, 0x8 DateAndTime, 0x10 FontSizeRange, 0x20 FontColor, 0x40 BackgroundColor
    onvif_IntRange FontSizeRange;
    uint32_t sizeDateFormat;
    char DateFormat[10][64];
    uint32_t sizeTimeFormat;
    char TimeFormat[10][64];
    // This and BackgroundColor each embed a full onvif_ColorOptions. Their colour space texts
    // alone take 2 * 20 * 128 = 5120 bytes, which matters when the record is placed on a small
    // thread stack.
    onvif_OSDColorOptions FontColor;
    onvif_OSDColorOptions BackgroundColor;
} onvif_OSDTextOptions;

typedef struct onvif_OSDConfigurationOptions {
    // Three groups share one word. Text and Image types at UpperLeft with a TextOption give 0x1 |
    // 0x2 | 0x8 | 0x100 = 0x10B.
    onvif_record_flags flags;   // types 0x1 Text, 0x2 Image, 0x4 Extended; positions 0x8 UpperLeft, 0x10 UpperRight,
                                // 0x20 LowerLeft, 0x40 LowerRight, 0x80 Custom; 0x100 TextOption, 0x200 ImageOption
    onvif_record_flags LimitFlags; // 0x1 Image, 0x2 PlainText, 0x4 Date, 0x8 Time, 0x10 DateAndTime
    // Total has no bit in LimitFlags and so always counts. Each of the other limits is valid only
    // with its bit, which lets a limit of 0 be told from no stated limit.
    int Total, Image, PlainText, Date, Time, DateAndTime;
    onvif_OSDTextOptions TextOption;
    uint32_t sizeImagePath;
    char ImagePath[10][256];
} onvif_OSDConfigurationOptions;

/*************************************************************************
 * PTZ
 *************************************************************************/

typedef struct onvif_PTZVector {
    // Either axis may be missing. The bits separate "no zoom given" from "zoom 0", a difference
    // that matters because 0 is a real position and a real speed.
    onvif_record_flags flags;   // 0x1 PanTilt, 0x2 Zoom
    onvif_Vector2D PanTilt;
    onvif_Vector1D Zoom;
} onvif_PTZVector;

typedef struct onvif_Space2DDescription {
    char URI[256];
    onvif_FloatRange XRange;
    onvif_FloatRange YRange;
} onvif_Space2DDescription;

typedef struct onvif_Space1DDescription {
    char URI[256];
    onvif_FloatRange XRange;
} onvif_Space1DDescription;

typedef struct onvif_PTZSpaces {
    // Pan/tilt and zoom bits alternate for each kind of movement. A device with only continuous
    // pan/tilt and zoom has 0x10 | 0x20 = 0x30, and the other descriptions are then not to be
    // read.
    onvif_record_flags flags;   // 0x1 AbsPT, 0x2 AbsZ, 0x4 RelPT, 0x8 RelZ, 0x10 ContPT, 0x20 ContZ, 0x40 PTSpeed, 0x80 ZSpeed
    onvif_Space2DDescription AbsolutePanTiltPositionSpace;
    onvif_Space1DDescription AbsoluteZoomPositionSpace;
    onvif_Space2DDescription RelativePanTiltTranslationSpace;
    onvif_Space1DDescription RelativeZoomTranslationSpace;
    onvif_Space2DDescription ContinuousPanTiltVelocitySpace;
    onvif_Space1DDescription ContinuousZoomVelocitySpace;
    // One-dimensional although it concerns pan and tilt: it has a single speed range, where the
    // pan/tilt position, translation and velocity spaces have an X and a Y range.
    onvif_Space1DDescription PanTiltSpeedSpace;
    onvif_Space1DDescription ZoomSpeedSpace;
} onvif_PTZSpaces;

// Describes what the PTZ hardware can do; onvif_PTZConfiguration refers to a node through its
// NodeToken. The preset tour members are flattened into this record, which is why
// parse_tt_PTZPresetTourSupported takes a whole node.
typedef struct onvif_PTZNode {
    onvif_record_flags flags;   // 0x1 Name, 0x2 Extension
    char token[100];
    char Name[100];
    onvif_PTZSpaces SupportedPTZSpaces;
    int MaximumNumberOfPresets;
    int HomeSupported;
    onvif_record_flags PresetTourFlags; // 0x1 SupportedPresetTour
    // The set of operations offered, meaningful when PresetTourFlags has 0x1. Start, Stop and
    // Pause together are 0x1 | 0x2 | 0x4 = 0x7.
    onvif_record_flags PresetTourOperations; // 0x1 Start, 0x2 Stop, 0x4 Pause, 0x8 Extended
    int MaximumNumberOfPresetTours;
    int FixedHomePosition;
    int GeoMove;
    uint32_t sizeAuxiliaryCommands;
    char AuxiliaryCommands[10][64];
} onvif_PTZNode;

typedef struct onvif_PTZConfiguration {
    onvif_record_flags flags;   // 0x1 DefaultPTZSpeed, 0x2 DefaultPTZTimeout, 0x4 PanTiltLimits, 0x8 ZoomLimits,
                                // 0x10 Extension, 0x20 MoveRamp, 0x40 PresetRamp, 0x80 PresetTourRamp
    char Name[100];
    int UseCount;
    char token[100];
    char NodeToken[100];
    onvif_PTZVector DefaultPTZSpeed;
    int DefaultPTZTimeout;
    // The X and Y limits share the single bit 0x4 in flags, so they are given or left out
    // together. ZoomLimitsX has its own bit, 0x8.
    onvif_FloatRange PanTiltLimitsX, PanTiltLimitsY;
    onvif_FloatRange ZoomLimitsX;
    // Three levels are involved: this word says the direction block exists, DirectionFlags says
    // which of its two modes are given, and the mode members then hold the codes. An empty block
    // is thus distinct from none.
    onvif_record_flags PTControlDirectionFlags; // 0x1 given
    onvif_record_flags DirectionFlags; // 0x1 EFlip, 0x2 Reverse
    int EFlipMode;              // 0 OFF, 1 ON, 2 Extended
    int ReverseMode;            // 0 OFF, 1 ON, 2 AUTO, 3 Extended
    // Each ramp has its own bit in flags (0x20, 0x40, 0x80), so a ramp number of 0 is not mistaken
    // for an absent one.
    int MoveRamp, PresetRamp, PresetTourRamp;
} onvif_PTZConfiguration;

typedef struct onvif_PTZConfigurationOptions {
    onvif_record_flags flags;   // 0x1 PTControlDirection
    int PTZTimeoutMin, PTZTimeoutMax;
    // Both mode sets are packed into one word. EFlipMode maps to 1 << mode and ReverseMode to 0x8
    // << mode, so AUTO, which is 2, becomes 0x20. EFlip OFF and ON with Reverse AUTO is 0x23.
    onvif_record_flags Modes;   // EFlip 0x1 OFF, 0x2 ON, 0x4 Extended; Reverse 0x8 OFF, 0x10 ON, 0x20 AUTO, 0x40 Extended
} onvif_PTZConfigurationOptions;

typedef struct onvif_PTZPreset {
    onvif_record_flags flags;   // 0x1 PTZPosition
    char Name[100];
    char token[100];
    onvif_PTZVector PTZPosition;
} onvif_PTZPreset;

typedef struct onvif_PTZPresetTourSpot {
    onvif_record_flags flags;   // 0x1 Speed, 0x2 StayTime
    // Records how the stop is given: by preset token, home position or explicit position. Look
    // here before reading the members, since an unused PresetToken or Home is still present in the
    // record.
    onvif_record_flags DetailFlags; // 0x1 PresetToken, 0x2 Home, 0x4 PTZPosition
    char PresetToken[100];
    int Home;
    onvif_PTZVector PTZPosition;
    onvif_PTZVector Speed;
    int StayTime;
} onvif_PTZPresetTourSpot;

// Wraps a spot for linking, so the spot record itself can also be embedded directly, as
// CurrentTourSpot is. The order of the nodes is the order of the list.
typedef struct onvif_PTZPresetTourSpotNode {
    struct onvif_PTZPresetTourSpotNode *next;
    onvif_PTZPresetTourSpot Spot;
} onvif_PTZPresetTourSpotNode;

typedef struct onvif_PTZPresetTourStartingCondition {
    onvif_record_flags flags;   // 0x1 RecurringTime, 0x2 RecurringDuration, 0x4 Direction, 0x8 RandomPresetOrder
    int RecurringTime;
    int RecurringDuration;
    // Corresponds to the direction bits in onvif_PTZPresetTourOptions.StartingConditionFlags when
    // shifted from 0x4: Backward is 1, and 0x4 << 1 gives 0x8.
    int Direction;              // 0 Forward, 1 Backward, 2 Extended
    int RandomPresetOrder;
} onvif_PTZPresetTourStartingCondition;

typedef struct onvif_PresetTour {
    char Name[100];
    char token[100];
    int AutoStart;
    onvif_record_flags StatusFlags; // 0x1 CurrentTourSpot
    int State;                  // 0 Idle, 1 Touring, 2 Paused, 3 Extended
    // A spot held by value and valid only when StatusFlags has 0x1. It is not a pointer into the
    // TourSpot list, so changing the list leaves it as it was.
    onvif_PTZPresetTourSpot CurrentTourSpot;
    onvif_PTZPresetTourStartingCondition StartingCondition;
    // The head of the spot list, null when the tour has none. Copying the tour struct copies this
    // pointer and not the nodes, so both copies refer to one list and it must be released only
    // once.
    onvif_PTZPresetTourSpotNode *TourSpot;
} onvif_PresetTour;

// Takes the tour and not the list head. The other members are stored inline and need no release;
// after the call, drop node pointers taken from the list earlier.
void onvif_free_PresetTourSpots(onvif_PresetTour *p_tour);

typedef struct onvif_PTZPresetTourOptions {
    int AutoStart;
    onvif_record_flags StartingConditionFlags; // 0x1 RecurringTime, 0x2 RecurringDuration, 0x4 Forward, 0x8 Backward, 0x10 Extended
    int RecurringTimeMin, RecurringTimeMax;
    int RecurringDurationMin, RecurringDurationMax;
    onvif_record_flags PresetDetailFlags; // 0x1 Home, 0x2 PanTiltPositionSpace, 0x4 ZoomPositionSpace
    uint32_t sizePresetToken;
    // This array alone takes 100 * 100 = 10000 bytes, so mind where the record is allocated.
    // sizePresetToken must not exceed 100.
    char PresetToken[100][100];
    int Home;
    // The pan/tilt URI and its two ranges belong together under PresetDetailFlags 0x2, and the
    // zoom URI and its range under 0x4.
    char PanTiltSpaceURI[256];
    onvif_FloatRange PanTiltXRange, PanTiltYRange;
    char ZoomSpaceURI[256];
    onvif_FloatRange ZoomXRange;
    int StayTimeMin, StayTimeMax;
} onvif_PTZPresetTourOptions;

typedef struct onvif_GeoMove {
    onvif_record_flags flags;   // 0x1 Speed, 0x2 AreaHeight, 0x4 AreaWidth
    char ProfileToken[100];
    onvif_record_flags TargetFlags; // 0x1 lon, 0x2 lat, 0x4 elevation
    // Doubles are used because a float has about seven significant digits, too few for fine
    // positions in degrees. Each coordinate has its own bit in TargetFlags, as 0 is a valid
    // longitude, latitude and elevation.
    double lon, lat, elevation;
    onvif_PTZVector Speed;
    float AreaHeight;
    float AreaWidth;
} onvif_GeoMove;

typedef struct onvif_GetPresetTour_Request {
    char ProfileToken[100];
    char PresetTourToken[100];
} onvif_GetPresetTour_Request;

/*************************************************************************
 * Media2
 *************************************************************************/

typedef struct onvif_Mask {
    onvif_record_flags flags;   // 0x1 Color
    char ConfigurationToken[100];
    // The number of used points in Polygon, at most 100. The MaxPoints advertised in
    // onvif_MaskOptions should stay within that size.
    uint32_t sizePolygon;
    onvif_Vector2D Polygon[100];
    char Type[64];
    // Qualifies the colour only when flags has 0x1. X, Y and Z have no bits of their own and come
    // with the colour; Colorspace and Likelihood are optional within it.
    onvif_record_flags ColorFlags; // 0x1 Colorspace, 0x2 Likelihood
    float X, Y, Z;
    char Colorspace[128];
    float Likelihood;
    int Enabled;
    char token[100];
} onvif_Mask;

typedef struct onvif_MaskOptions {
    uint32_t MaxMasks;
    uint32_t MaxPoints;
    uint32_t sizeTypes;
    char Types[10][64];
    // Reuses the colour options of the OSD records, so a mask's choices are described by the same
    // lists and ranges.
    onvif_ColorOptions Color;
    int RectangleOnly;
    int SingleColorOnly;
} onvif_MaskOptions;

typedef struct onvif_VideoEncoder2ConfigurationOptions {
    struct onvif_VideoEncoder2ConfigurationOptions *next;
    // 0x10 and 0x20 have no matching members, so those bits are the values themselves. The others
    // announce a member below.
    onvif_record_flags flags;   // 0x1 GovLengthRange, 0x2 FrameRatesSupported, 0x4 ProfilesSupported,
                                // 0x8 MaxAnchorFrameDistance, 0x10 ConstantBitRateSupported, 0x20 GuaranteedFrameRateSupported
    char Encoding[64];
    onvif_IntRange QualityRange;
    onvif_VideoResolution ResolutionsAvailable[8];
    onvif_IntRange BitrateRange;
    // Held as text and not as onvif_IntRange, as are the frame rates and profiles below, so a
    // numeric check has to parse it first.
    char GovLengthRange[100];
    int MaxAnchorFrameDistance;
    char FrameRatesSupported[100];
    char ProfilesSupported[100];
} onvif_VideoEncoder2ConfigurationOptions;

typedef struct onvif_VideoEncoderInstances {
    uint32_t sizeCodec;
    struct { char Encoding[32]; int Number; } Codec[10];
    // Stored on its own and not derived from the Number values, so it need not equal their sum.
    // Set it explicitly whenever the Codec entries change.
    int Total;
} onvif_VideoEncoderInstances;

// A type name with an optional token. Without bit 0x1 the reference names only a kind of
// configuration, so Token must not be used for a lookup.
typedef struct onvif_ConfigurationRef {
    onvif_record_flags flags;   // 0x1 Token
    char Type[32];
    char Token[100];
} onvif_ConfigurationRef;

typedef struct onvif_GetProfilesRequest {
    onvif_record_flags flags;   // 0x1 Token
    char Token[100];
    // Counts the requested type names, at most 10. It is independent of the Token bit: a request
    // may give a token, types, both or neither.
    uint32_t sizeType;
    char Type[10][32];
} onvif_GetProfilesRequest;

typedef struct onvif_AddConfigurationRequest {
    onvif_record_flags flags;   // 0x1 Name
    char ProfileToken[100];
    char Name[100];
    // The references are stored by value, so the request owns its whole content and needs no
    // separate release. At most 10 fit.
    uint32_t sizeConfiguration;
    onvif_ConfigurationRef Configuration[10];
} onvif_AddConfigurationRequest;

/*************************************************************************
 * Media readers and writers
 *************************************************************************/

struct onvif_profile;

// Its first parameter is called p_parent, where the other parsers here have p_node. Check which
// element the existing callers pass before adding a new one.
int parse_tt_MulticastConfiguration(XML_NODE *p_parent, onvif_MulticastConfiguration *p_req);
int parse_tt_VideoSourceConfiguration(XML_NODE *p_node, onvif_VideoSourceConfiguration *p_req);
int parse_tt_VideoEncoder2Configuration(XML_NODE *p_node, onvif_VideoEncoder2Configuration *p_req);
// Fills the media1 request record, although the builder of the same name takes the device's
// encoder2 record. Parsing and building are therefore not a direct round trip.
int parse_tt_VideoEncoderConfiguration(XML_NODE *p_node, onvif_VideoEncoderConfiguration *p_req);
int parse_tt_AudioSourceConfiguration(XML_NODE *p_node, onvif_AudioSourceConfiguration *p_req);
int parse_tt_AudioEncoder2Configuration(XML_NODE *p_node, onvif_AudioEncoder2Configuration *p_req);
int parse_tt_AudioEncoderConfiguration(XML_NODE *p_node, onvif_AudioEncoderConfiguration *p_req);
int parse_tt_AudioDecoderConfiguration(XML_NODE *p_node, onvif_AudioDecoderConfiguration *p_req);
int parse_tt_AudioOutputConfiguration(XML_NODE *p_node, onvif_AudioOutputConfiguration *p_req);
int parse_tt_MetadataConfiguration(XML_NODE *p_node, onvif_MetadataConfiguration *p_req);
// Takes the address of the head pointer so that it can set the list head itself, for instance that
// of AnalyticsEngineConfiguration in the metadata record.
int parse_tt_AnalyticsEngineConfiguration(XML_NODE *p_node, onvif_Config **pp_head);
int parse_tt_VideoAnalyticsConfiguration(XML_NODE *p_node, onvif_VideoAnalyticsConfiguration *p_req);
int parse_tt_OSDColor(XML_NODE *p_node, onvif_OSDColor *p_req);
int parse_tt_OSDConfiguration(XML_NODE *p_node, onvif_OSDConfiguration *p_req);
int parse_trt_VideoSourceMode(XML_NODE *p_node, onvif_VideoSourceMode *p_req);
int parse_trt_AddConfiguration(XML_NODE *p_node, onvif_ConfigurationRequest *p_req);

// This and the next builder take the same record and produce the media1 and the media2 view of it,
// which is why that record holds the codec both as a number and as text.
int build_tt_VideoEncoderConfiguration(char *p_buf, int mlen, const onvif_VideoEncoder2Configuration *p_req);
int build_tt_VideoEncoder2Configuration(char *p_buf, int mlen, const onvif_VideoEncoder2Configuration *p_req);
int build_tt_AudioEncoderConfiguration(char *p_buf, int mlen, const onvif_AudioEncoder2Configuration *p_req);
int build_tt_AudioEncoder2Configuration(char *p_buf, int mlen, const onvif_AudioEncoder2Configuration *p_req);
int build_tt_AudioOutputConfiguration(char *p_buf, int mlen, const onvif_AudioOutputConfiguration *p_req);
int build_tt_AudioOutputConfigurationOptions(char *p_buf, int mlen, const onvif_AudioOutputConfigurationOptions *p_req);
int build_tt_MetadataConfiguration(char *p_buf, int mlen, const onvif_MetadataConfiguration *p_req);
int build_tt_OSDConfiguration(char *p_buf, int mlen, const onvif_OSDConfiguration *p_req);
int build_trt_VideoSourceMode(char *p_buf, int mlen, const onvif_VideoSourceMode *p_req);
// The profile struct is only forward-declared here, enough for a pointer. Without that
// declaration, C would limit the tag to this prototype and treat it as a different type elsewhere.
int build_tt_Profile(char *p_buf, int mlen, const struct onvif_profile *p_req);

// argv is untyped, so the compiler cannot catch a wrong argument. The type noted at the end of
// each line is the contract between the caller and the builder.
int build_trt_GetProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // profile token text
int build_trt_CreateProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // profile token text
int build_trt_GetStreamUri_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // onvif_MediaUri
int build_trt_GetSnapshotUri_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // onvif_MediaUri
int build_trt_GetOSDs_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);           // onvif_GetOSDs_Request
int build_trt_GetOSD_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);            // OSD token text
int build_trt_GetVideoSourceModes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // video source token text
int build_trt_GetCompatibleAudioOutputConfigurations_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // profile token
int build_trt_GetAudioOutputConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // configuration token
int build_trt_GetVideoAnalyticsConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // configuration token
int build_trt_GetCompatibleVideoAnalyticsConfigurations_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // profile token

// Makes one prototype, including its semicolon. The semicolon has to be in the macro because the
// list macros separate their entries with blanks only.
#define ONVIF_DECLARE_RLY(name) int name(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
// A list of names that applies X to each entry, so other code can expand the same list with
// another macro. A new entry is at once declared below and then needs a definition if it is used.
// Each line but the last must end in a backslash.
#define ONVIF_MEDIA_CONST_RLYS(X) \
    X(build_trt_DeleteProfile_rly) X(build_trt_AddVideoSourceConfiguration_rly) \
    X(build_trt_RemoveVideoSourceConfiguration_rly) X(build_trt_AddVideoEncoderConfiguration_rly) \
    X(build_trt_RemoveVideoEncoderConfiguration_rly) X(build_trt_SetVideoSourceConfiguration_rly) \
    X(build_trt_SetVideoEncoderConfiguration_rly) X(build_trt_SetSynchronizationPoint_rly) \
    X(build_trt_SetOSD_rly) X(build_trt_CreateOSD_rly) X(build_trt_DeleteOSD_rly) \
    X(build_trt_StartMulticastStreaming_rly) X(build_trt_StopMulticastStreaming_rly) \
    X(build_trt_SetMetadataConfiguration_rly) X(build_trt_AddMetadataConfiguration_rly) \
    X(build_trt_RemoveMetadataConfiguration_rly) X(build_trt_SetVideoSourceMode_rly) \
    X(build_trt_AddAudioSourceConfiguration_rly) X(build_trt_RemoveAudioSourceConfiguration_rly) \
    X(build_trt_AddAudioEncoderConfiguration_rly) X(build_trt_RemoveAudioEncoderConfiguration_rly) \
    X(build_trt_SetAudioEncoderConfiguration_rly) X(build_trt_SetAudioSourceConfiguration_rly) \
    X(build_trt_AddAudioDecoderConfiguration_rly) X(build_trt_RemoveAudioDecoderConfiguration_rly) \
    X(build_trt_SetAudioDecoderConfiguration_rly) X(build_trt_AddAudioOutputConfiguration_rly) \
    X(build_trt_RemoveAudioOutputConfiguration_rly) X(build_trt_SetAudioOutputConfiguration_rly) \
    X(build_trt_AddPTZConfiguration_rly) X(build_trt_RemovePTZConfiguration_rly) \
    X(build_trt_AddVideoAnalyticsConfiguration_rly) X(build_trt_RemoveVideoAnalyticsConfiguration_rly) \
    X(build_trt_SetVideoAnalyticsConfiguration_rly)
// Expands to one declaration for each entry, for example int build_trt_DeleteProfile_rly(...) with
// the shared four parameters.
ONVIF_MEDIA_CONST_RLYS(ONVIF_DECLARE_RLY)

// Media options
int parse_tt_AudioDecoderConfigurationOptions(XML_NODE *p_node, onvif_AudioDecoderConfigurationOptions *p_req);
int parse_tt_AudioOutputConfigurationOptions(XML_NODE *p_node, onvif_AudioOutputConfigurationOptions *p_req);
int build_tt_VideoSourceConfigurationOptions(char *p_buf, int mlen, const onvif_VideoSourceConfigurationOptions *p_req);
int build_tt_RotateOptions(char *p_buf, int mlen, const onvif_RotateOptions *p_req);
int build_tt_JpegOptions(char *p_buf, int mlen, const onvif_JpegOptions *p_req);
int build_tt_Mpeg4Options(char *p_buf, int mlen, const onvif_Mpeg4Options *p_req);
int build_tt_H264Options(char *p_buf, int mlen, const onvif_H264Options *p_req);
int build_tt_MetadataConfigurationOptions(char *p_buf, int mlen, const onvif_MetadataConfigurationOptions *p_req);
// The InputTokensAvailable of each audio source of the list.
int build_tt_AudioSourceConfigurationOptions(char *p_buf, int mlen, const struct onvif_AudioSource *sources);
int build_tt_AudioDecoderConfigurationOptions(char *p_buf, int mlen, const onvif_AudioDecoderConfigurationOptions *p_req);
int build_trt_GetVideoSourceConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_ConfigurationRequest
// Unlike its neighbours, it takes a finished options record and not the request, so the caller has
// to gather the options before building the reply.
int build_trt_GetVideoEncoderConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);  // onvif_VideoEncoderConfigurationOptions
int build_trt_GetMetadataConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // onvif_ConfigurationRequest
int build_trt_GetAudioSourceConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_ConfigurationRequest
int build_trt_GetAudioEncoderConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);  // onvif_ConfigurationRequest
int build_trt_GetAudioDecoderConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);  // onvif_ConfigurationRequest
int build_trt_GetAudioOutputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_ConfigurationRequest
int build_trt_GetOSDOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

// PTZ
int parse_tt_PTZVector(XML_NODE *p_node, onvif_PTZVector *p_req);
int parse_tt_Space2DDescription(XML_NODE *p_node, onvif_Space2DDescription *p_req);
// Writes into the caller's node, as the preset tour capabilities have no record of their own.
int parse_tt_PTZPresetTourSupported(XML_NODE *p_node, onvif_PTZNode *p_req);
int parse_tt_PTZNode(XML_NODE *p_node, onvif_PTZNode *p_req);
int parse_tt_PTZConfiguration(XML_NODE *p_node, onvif_PTZConfiguration *p_req);
int parse_tt_PTZPresetTourSpot(XML_NODE *p_node, onvif_PTZPresetTourSpot *p_req);
int parse_tt_PTZPresetTourStartingCondition(XML_NODE *p_node, onvif_PTZPresetTourStartingCondition *p_req);
int parse_tt_PresetTour(XML_NODE *p_node, onvif_PresetTour *p_req);
int parse_tptz_GeoMove(XML_NODE *p_node, onvif_GeoMove *p_req);
int build_tt_PTZSpaces(char *p_buf, int mlen, const onvif_PTZSpaces *p_req);
int build_tt_PTZNode(char *p_buf, int mlen, const onvif_PTZNode *p_req);
int build_tt_PTZConfiguration(char *p_buf, int mlen, const onvif_PTZConfiguration *p_req);
int build_tt_PTZPreset(char *p_buf, int mlen, const onvif_PTZPreset *p_req);
// Takes the whole spot because the preset detail is not a separate type; it consists of
// DetailFlags and the members that word selects.
int build_tt_PTZPresetTourPresetDetail(char *p_buf, int mlen, const onvif_PTZPresetTourSpot *p_req);
int build_tt_PTZPresetTourSpot(char *p_buf, int mlen, const onvif_PTZPresetTourSpot *p_req);
int build_tt_PresetTour(char *p_buf, int mlen, const onvif_PresetTour *p_req);
// This builder and the next each write a part of the options, but both take the full record
// because those parts are stored flat in it.
int build_tt_PTZPresetTourStartingConditionOptions(char *p_buf, int mlen, const onvif_PTZPresetTourOptions *p_req);
int build_tt_PTZPresetTourPresetDetailOptions(char *p_buf, int mlen, const onvif_PTZPresetTourOptions *p_req);
int build_tt_PTZPresetTourOptions(char *p_buf, int mlen, const onvif_PTZPresetTourOptions *p_req);
int build_tptz_GetCompatibleConfigurations_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // profile token
int build_tptz_GetConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // PTZ configuration token
int build_tptz_GetStatus_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);                   // profile token
int build_tptz_GetPresetTours_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);              // profile token
int build_tptz_GetPresetTour_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);               // onvif_GetPresetTour_Request
// Expects options the caller has already filled in, while the two tour queries above receive only
// tokens and must find the tour themselves.
int build_tptz_GetPresetTourOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // onvif_PTZPresetTourOptions
#define ONVIF_PTZ_CONST_RLYS(X) \
    X(build_tptz_ContinuousMove_rly) X(build_tptz_Stop_rly) X(build_tptz_AbsoluteMove_rly) \
    X(build_tptz_RelativeMove_rly) X(build_tptz_SetPreset_rly) X(build_tptz_RemovePreset_rly) \
    X(build_tptz_GotoPreset_rly) X(build_tptz_GotoHomePosition_rly) X(build_tptz_SetHomePosition_rly) \
    X(build_tptz_SetConfiguration_rly) X(build_tptz_CreatePresetTour_rly) X(build_tptz_ModifyPresetTour_rly) \
    X(build_tptz_OperatePresetTour_rly) X(build_tptz_RemovePresetTour_rly) \
    X(build_tptz_SendAuxiliaryCommand_rly) X(build_tptz_GeoMove_rly)
// Relies on ONVIF_DECLARE_RLY from the media section above, so that definition must stay ahead of
// this line.
ONVIF_PTZ_CONST_RLYS(ONVIF_DECLARE_RLY)

// Media2
int parse_tr2_ConfigurationRef(XML_NODE *p_node, onvif_ConfigurationRef *p_req);
int parse_tr2_GetProfiles(XML_NODE *p_node, onvif_GetProfilesRequest *p_req);
int parse_tr2_AddConfiguration(XML_NODE *p_node, onvif_AddConfigurationRequest *p_req);
int parse_tr2_Mask(XML_NODE *p_node, onvif_Mask *p_req);
int build_tt_ColorOptions(char *p_buf, int mlen, const onvif_ColorOptions *p_req);
int build_tt_OSDColorOptions(char *p_buf, int mlen, const onvif_OSDColorOptions *p_req);
int build_tt_OSDTextOptions(char *p_buf, int mlen, const onvif_OSDTextOptions *p_req);
int build_tr2_Mask(char *p_buf, int mlen, const onvif_Mask *p_req);
int build_tt_AudioEncoder2ConfigurationOptions(char *p_buf, int mlen, const onvif_AudioEncoder2ConfigurationOptions *p_req);
// Needs both arguments: the request carries the type names asked for, and the profile supplies the
// configurations.
int build_tr2_ConfigurationSet(char *p_buf, int mlen, const onvif_GetProfilesRequest *p_req, const struct onvif_profile *p_profile);
// Holds query replies and plain acknowledgements in one list, so the entries do not share an
// argument type. Look up the type by name in the note after the expansion before passing argv.
#define ONVIF_MEDIA2_RLYS(X) \
    X(build_tr2_GetProfiles_rly) X(build_tr2_GetVideoSourceConfigurations_rly) \
    X(build_tr2_GetVideoEncoderConfigurations_rly) X(build_tr2_GetAudioEncoderConfigurations_rly) \
    X(build_tr2_GetAudioSourceConfigurations_rly) X(build_tr2_GetAudioDecoderConfigurations_rly) \
    X(build_tr2_GetAudioOutputConfigurations_rly) X(build_tr2_GetMetadataConfigurations_rly) \
    X(build_tr2_GetAnalyticsConfigurations_rly) X(build_tr2_GetVideoSourceConfigurationOptions_rly) \
    X(build_tr2_GetVideoEncoderConfigurationOptions_rly) X(build_tr2_GetMetadataConfigurationOptions_rly) \
    X(build_tr2_GetAudioSourceConfigurationOptions_rly) X(build_tr2_GetAudioEncoderConfigurationOptions_rly) \
    X(build_tr2_GetAudioDecoderConfigurationOptions_rly) X(build_tr2_GetAudioOutputConfigurationOptions_rly) \
    X(build_tr2_GetVideoEncoderInstances_rly) X(build_tr2_GetStreamUri_rly) \
    X(build_tr2_GetVideoSourceModes_rly) X(build_tr2_GetOSDOptions_rly) X(build_tr2_GetOSDs_rly) \
    X(build_tr2_GetMasks_rly) X(build_tr2_GetMaskOptions_rly) \
    X(build_tr2_SetVideoEncoderConfiguration_rly) X(build_tr2_CreateProfile_rly) X(build_tr2_DeleteProfile_rly) \
    X(build_tr2_AddConfiguration_rly) X(build_tr2_RemoveConfiguration_rly) \
    X(build_tr2_SetVideoSourceConfiguration_rly) X(build_tr2_SetMetadataConfiguration_rly) \
    X(build_tr2_SetAudioSourceConfiguration_rly) X(build_tr2_SetSynchronizationPoint_rly) \
    X(build_tr2_SetVideoSourceMode_rly) X(build_tr2_GetSnapshotUri_rly) X(build_tr2_SetOSD_rly) \
    X(build_tr2_CreateOSD_rly) X(build_tr2_DeleteOSD_rly) X(build_tr2_CreateMask_rly) \
    X(build_tr2_DeleteMask_rly) X(build_tr2_SetMask_rly) X(build_tr2_StartMulticastStreaming_rly) \
    X(build_tr2_StopMulticastStreaming_rly) X(build_tr2_SetAudioEncoderConfiguration_rly) \
    X(build_tr2_SetAudioDecoderConfiguration_rly) X(build_tr2_SetAudioOutputConfiguration_rly)
ONVIF_MEDIA2_RLYS(ONVIF_DECLARE_RLY)
// Arguments: GetProfiles onvif_GetProfilesRequest; Get*Configurations and most options
// replies onvif_ConfigurationRequest; GetVideoEncoderConfigurationOptions the head of a
// onvif_VideoEncoder2ConfigurationOptions list; GetVideoEncoderInstances
// onvif_VideoEncoderInstances; GetStreamUri, GetSnapshotUri and the Create replies a
// text; GetVideoSourceModes a video source token; GetOSDs and GetMasks onvif_GetOSDs_Request;
// SetVideoSourceMode a const int * reboot flag.
