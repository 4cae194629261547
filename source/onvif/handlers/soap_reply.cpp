// The senders of every ONVIF answer over HTTP: the SOAP reply around a body
// writer, the SOAP faults with the device error code table, and the two raw
// senders that put the status line and headers in front of a body.

#include <cstdlib>
#include <cstring>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_codec_ctx.h"
#include "onvif/core/onvif_device.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

/* Code and Subcode of the fault classes. */
struct fault_class {
    // Key that joins a row of k_faults to its class. It is an arbitrary letter that stays inside
    // this file: soap_fault_lookup replaces it by the two texts below, so it is not part of an
    // answer.
    char cls;
    const char *code;
    const char *subcode;
};

// Many error codes share the same Code and Subcode pair, so the pairs stand here once and the rows
// of k_faults name them by letter. A letter used in k_faults must have a row here, because
// soap_fault_lookup reads the class it finds without testing for null. Changing a pair here
// changes the answer of each error code that uses its letter.
const fault_class k_classes[] = {
    {'A', "s:Sender", "ter:InvalidArgVal"},
    {'B', "s:Receiver", "ter:Action"},
    {'C', "s:Sender", "ter:CapabilityViolated"},
    {'D', "s:Receiver", "ter:ActionNotSupported"},
    {'E', "s:Sender", "ter:OperationProhibited"},
    {'F', "s:Receiver", "ter:CapabilityViolated"},
    {'G', "s:Sender", "ter:Action"},
    {'H', "s:Sender", "ter:InvalidArgs"},
    {'J', "s:Sender", "ter:ActionNotSupported"},
    {'K', "s:Receiver", "ter:InvalidArgVal"},
    {'L', "s:Receiver", "ter:CriticalError"},
    {'M', "s:Sender", "ter:MissingAttr"},
    {'N', "s:Receiver", "wsrf-rw:ResourceUnknownFault"},
    {'P', "s:Receiver", "ter:OutofMemory"},
    {'Q', "s:Receiver", "ter:ConstraintViolated"},
};

/* One row per device error code, from -4096 upwards without gaps; the
 * texts go out exactly as written here (trailing blanks included). */
struct fault_row {
    // The number must agree with the row's position, since soap_fault_lookup finds a row by
    // position alone: row 0 is -4096, row 10 is -4086. A row inserted in the middle would shift
    // the texts of the codes after it.
    int code;
    // Letter of a row in k_classes, which supplies the Code and the first Subcode of the fault.
    char cls;
    // 1 makes soap_err_code_rly pass SOAP_FAULT_ACTION along as the action of the fault; 0 passes
    // none. It is set for the wsrf-rw and wsntw faults (-4061 and -4026 to -4023), not for the
    // ones with ter: subcodes.
    int with_action;
    // The more specific subcode, or null where the class says enough: -4095 has only ter:Action of
    // class B, while -4081 of the same class adds ter:MaxNVTProfiles.
    const char *subcode2;
    const char *reason;
};

// A new code goes at the end, with the next higher number, so that the rows before it keep their
// positions. The row count, the range check and the joined table of soap_fault_lookup then follow
// by themselves through k_fault_count.
const fault_row k_faults[] = {
    {-4096, 'L', 0, nullptr, "The device has encountered an error"},
    {-4095, 'B', 0, nullptr, "Action Failed"},
    {-4094, 'P', 0, nullptr, "Out of Memory"},
    {-4093, 'L', 0, nullptr, "Critical Error"},
    {-4092, 'A', 0, "ter:InvalidIPv4Address", "Invalid IPv4 Address"},
    {-4091, 'A', 0, "ter:InvalidIPv6Address", "Invalid IPv6 Address"},
    {-4090, 'A', 0, "ter:InvalidDnsName", "Invalid DNS Name"},
    {-4089, 'A', 0, "ter:ServiceNotSupported", "Service Not Supported"},
    {-4088, 'A', 0, "ter:PortAlreadyInUse", "Port Already In Use"},
    {-4087, 'A', 0, "ter:InvalidGatewayAddress", "Invalid Gateway Address"},
    {-4086, 'A', 0, "ter:InvalidHostname", "Invalid Hostname"},
    {-4085, 'M', 0, nullptr, "Missing Attribute"},
    {-4084, 'A', 0, "ter:InvalidDateTime", "Invalid Datetime"},
    {-4083, 'A', 0, "ter:InvalidTimeZone", "Invalid Timezone"},
    {-4082, 'A', 0, "ter:ProfileExists", "Profile Exist"},
    {-4081, 'B', 0, "ter:MaxNVTProfiles", "Max Profiles"},
    {-4080, 'A', 0, "ter:NoProfile", "Profile Not Exist"},
    {-4079, 'G', 0, "ter:DeletionOfFixedProfile", "Deleting Fixed Profile"},
    {-4078, 'A', 0, "ter:NoConfig", "Config Not Exist"},
    {-4077, 'A', 0, "ter:NoPTZProfile", "PTZ Profile Not Exist"},
    {-4076, 'G', 0, "ter:NoHomePosition", "No Home Position"},
    {-4075, 'G', 0, "ter:NoToken", "The requested token does not exist."},
    {-4074, 'G', 0, "ter:PresetExist", "The requested name already exist for another preset."},
    {-4073, 'G', 0, "ter:TooManyPresets", "Maximum number of Presets reached."},
    {-4072, 'G', 0, "ter:MovingPTZ", "Preset cannot be set while PTZ unit is moving."},
    {-4071, 'A', 0, "ter:NoEntity", "No such PTZ Node on the device"},
    {-4070, 'A', 0, "ter:InvalidNetworkInterface", "The supplied network interface token does not exist"},
    {-4069, 'A', 0, "ter:InvalidMtuValue", "The MTU value is invalid"},
    {-4068, 'A', 0, "ter:ConfigModify", "The configuration parameters are not possible to set"},
    {-4067, 'A', 0, "ter:ConfigurationConflict", "The new settings conflicts with other uses of the configuration"},
    {-4066, 'A', 0, "ter:InvalidPosition", "Invalid Postion"},
    {-4065, 'A', 0, "ter:TooManyScopes", "The requested scope list exceeds the supported number of scopes"},
    {-4064, 'A', 0, "ter:FixedScope", "Trying to Remove fixed scope parameter, command rejected"},
    {-4063, 'A', 0, "ter:NoScope", "Trying to Remove scope which does not exist"},
    {-4062, 'E', 0, "ter:ScopeOverwrite", "Scope Overwrite"},
    {-4061, 'N', 1, nullptr, "ResourceUnknownFault"},
    {-4060, 'A', 0, "ter:NoSource", "The requested VideoSource does not exist"},
    {-4059, 'B', 0, "ter:CannotOverwriteHome", "The home position is fixed and cannot be overwritten"},
    {-4058, 'A', 0, "ter:SettingsInvalid", "The requested settings are incorrect"},
    {-4057, 'D', 0, "ter:NoImagingForSource", "The requested VideoSource does not support imaging settings"},
    {-4056, 'E', 0, "ter:UsernameClash", "Username already exists"},
    {-4055, 'E', 0, "ter:PasswordTooLong", "The password is too long"},
    {-4054, 'E', 0, "ter:UsernameTooLong", "The username is too long"},
    {-4053, 'E', 0, "ter:Password", "Too weak password"},
    {-4052, 'G', 0, "ter:TooManyUsers", "Maximum number of supported users exceeded"},
    {-4051, 'E', 0, "ter:AnonymousNotAllowed", "User level anonymous is not allowed"},
    {-4050, 'E', 0, "ter:UsernameTooShort", "The username is too short"},
    {-4049, 'A', 0, "ter:UsernameMissing", "Username not recognized"},
    {-4048, 'A', 0, "ter:FixedUser", "Fixed user"},
    {-4047, 'B', 0, "ter:MaxOSDs", "The maximum number of supported OSDs has been reached"},
    {-4046, 'A', 0, "ter:InvalidStreamSetup", "Specification of Stream Type or Transport part in StreamSetup is not supported"},
    {-4045, 'A', 0, "ter:BadConfiguration", "The configuration is invalid"},
    {-4044, 'B', 0, "ter:MaxRecordings", "Max recordings"},
    {-4043, 'A', 0, "ter:NoRecording", "The RecordingToken does not reference an existing recording"},
    {-4042, 'B', 0, "ter:CannotDelete", "Can not delete"},
    {-4041, 'B', 0, "ter:MaxTracks", "Max tracks"},
    {-4040, 'A', 0, "ter:NoTrack", "The TrackToken does not reference an existing track of the recording"},
    {-4039, 'B', 0, "ter:MaxRecordingJobs", "The maximum number of recording jobs that the device can handle has been reached"},
    {-4038, 'B', 0, "ter:MaxReceivers", "Max receivers"},
    {-4037, 'A', 0, "ter:NoRecordingJob", "The JobToken does not reference an existing job"},
    {-4036, 'A', 0, "ter:BadMode", "The Mode is invalid"},
    {-4035, 'A', 0, "ter:InvalidToken", "The Token is not valid"},
    {-4034, 'A', 0, "ter:InvalidRule", "The suggested rules configuration is not valid on the device"},
    {-4033, 'A', 0, "ter:RuleAlreadyExistent", "The same rule name exists already in the configuration"},
    {-4032, 'B', 0, "ter:TooManyRules", "There is not enough space in the device to add the rules to the configuration"},
    {-4031, 'A', 0, "ter:RuleNotExistent", "The rule name or names do not exist"},
    {-4030, 'A', 0, "ter:NameAlreadyExistent", "The same analytics module name exists already in the configuration"},
    {-4029, 'B', 0, "ter:TooManyModules", "There is not enough space in the device to add the analytics modules to the configuration"},
    {-4028, 'A', 0, "ter:InvalidModule", "The suggested module configuration is not valid on the device"},
    {-4027, 'A', 0, "ter:NameNotExistent", "The analytics module with the requested name does not exist"},
    {-4026, 'A', 1, "wsntw:InvalidFilterFault", "InvalidFilterFault"},
    {-4025, 'A', 1, "wsntw:InvalidTopicExpressionFault", "InvalidTopicExpressionFault"},
    {-4024, 'A', 1, "wsntw:TopicNotSupportedFault", "TopicNotSupportedFault"},
    {-4023, 'A', 1, "wsntw:InvalidMessageContentExpressionFault", "InvalidMessageContentExpressionFault"},
    {-4022, 'A', 0, "ter:InvalidStartReference", "StartReference is invalid"},
    {-4021, 'A', 0, "ter:TooManyItems", "Too many items were requested, see MaxLimit capability"},
    {-4020, 'A', 0, "ter:NotFound", "Not found"},
    {-4019, 'D', 0, "ter:NotSupported", "The operation is not supported"},
    {-4018, 'B', 0, "ter:Failure", "Failed to go to Accessed state and unlock the door"},
    {-4017, 'A', 0, "ter:NoVideoOutput", "The requested VideoOutput indicated with VideoOutputToken does not exist"},
    {-4016, 'A', 0, "ter:NoAudioOutput", "The requested AudioOutput indicated with AudioOutputToken does not exist"},
    {-4015, 'A', 0, "ter:RelayToken", "Unknown relay token reference"},
    {-4014, 'A', 0, "ter:ModeError", "Monostable delay time not valid"},
    {-4013, 'A', 0, "ter:InvalidSerialPort", "The supplied serial port token does not exist"},
    {-4012, 'A', 0, "ter:DataLengthOver", "Number of available bytes exceeded"},
    {-4011, 'A', 0, "ter:DelimiterNotSupported", "Sequence of character (delimiter) is not supported"},
    {-4010, 'D', 0, "ter:InvalidDot11", "IEEE 802.11 configuration is not supported"},
    {-4009, 'A', 0, "ter:NotDot11", "The interface is not an IEEE 802.11 interface"},
    {-4008, 'B', 0, "ter:NotConnectedDot11", "IEEE 802.11 network is not connected"},
    {-4007, 'D', 0, "ter:NotScanAvailable", "ScanAvailableDot11Networks is not supported"},
    {-4006, 'D', 0, "ter:NotRemoteUser", "Remote User handling is not supported"},
    {-4005, 'A', 0, "ter:NoVideoSource", "The requested video source does not exist"},
    {-4004, 'A', 0, "ter:NoVideoSourceMode", "The requested video source mode does not exist"},
    {-4003, 'D', 0, "ter:NoThermalForSource", "The requested VideoSource does not support thermal configuration"},
    {-4002, 'D', 0, "ter:NoRadiometryForSource", "The requested VideoSource does not support radiometry config settings"},
    {-4001, 'A', 0, "ter:InvalidConfiguration", "The requested configuration is incorrect"},
    {-4000, 'C', 0, "ter:MaxAccessProfilesPerCredential", "There are too many access profiles per credential"},
    {-3999, 'C', 0, "ter:CredentialValiditySupported", "Credential validity is not supported by device"},
    {-3998, 'C', 0, "ter:CredentialAccessProfileValiditySupported", "Credential access profile validity is not supported by the device"},
    {-3997, 'C', 0, "ter:SupportedIdentifierType", "Specified identifier type is not supported by device"},
    {-3996, 'C', 0, "ter:DuplicatedIdentifierType", "The same identifier type was used more than once"},
    {-3995, 'A', 0, "ter:InvalidFormatType", "Specified identifier format type is not supported by the device"},
    {-3994, 'A', 0, "ter:InvalidIdentifierValue", "Specified identifier value is not as per FormatType definition"},
    {-3993, 'A', 0, "ter:DuplicatedIdentifierValue", "The same combination of identifier type, format and value was used more than once"},
    {-3992, 'A', 0, "ter:ReferenceNotFound", "A referred entity token is not found"},
    {-3991, 'A', 0, "ter:ExemptFromAuthenticationSupported", "Exempt from authentication is not supported by the device"},
    {-3990, 'F', 0, "ter:MaxCredentials", "There is not enough space to create a new credential"},
    {-3989, 'A', 0, "ter:ReferenceInUse", "Failed to delete, credential token is in use"},
    {-3988, 'Q', 0, "ter:MinIdentifiersPerCredential", "At least one credential identifier is required"},
    {-3987, 'H', 0, nullptr, "InvalidArgs"},
    {-3986, 'F', 0, "ter:MaxAccessProfiles", "There is not enough space to add new AccessProfile, see the MaxAccessProfiles capability"},
    {-3985, 'C', 0, "ter:MaxAccessPoliciesPerAccessProfile", "There are too many AccessPolicies in anAccessProfile, see MaxAccessPoliciesPerAccessProfile capability"},
    {-3984, 'C', 0, "ter:MultipleSchedulesPerAccessPointSupported", "Multiple AccessPoints are not supported for the same schedule, see MultipleSchedulesPerAccessPointSupported capability"},
    {-3983, 'A', 0, nullptr, "InvalidArgVal"},
    {-3982, 'F', 0, "ter:MaxSchedules", "There is not enough space to add new schedule, see MaxSchedules capability"},
    {-3981, 'C', 0, "ter:MaxSpecialDaysSchedule", "There are too many SpecialDaysSchedule entities referred in this schedule, see MaxSpecialDaysSchedules capability"},
    {-3980, 'C', 0, "ter:MaxTimePeriodsPerDay", "There are too many time periods in a day schedule, see MaxTimePeriodsPerDay capability"},
    {-3979, 'F', 0, "ter:MaxSpecialDayGroups", "There is not enough space to add new SpecialDayGroup items, see the MaxSpecialDayGroups capabilit"},
    {-3978, 'C', 0, "ter:MaxDaysInSpecialDayGroup", "There are too many special days in a SpecialDayGroup, see MaxDaysInSpecialDayGroup capability"},
    {-3977, 'A', 0, "ter:UnknownToken", "The receiver indicated by ReceiverToken does not exist"},
    {-3976, 'B', 0, "ter:CannotDeleteReceiver", "It is not possible to delete the specified receiver"},
    {-3975, 'B', 0, "ter:MaxMasks", "The maximum number of supported masks by the specific VideoSourceConfiguration has been reached"},
    {-3974, 'A', 0, "ter:IPFilterListIsFull", "It is not possible to add more IP filters since the IP filter list is full"},
    {-3973, 'A', 0, "ter:NoIPv4Address", "The IPv4 address to be removed does not exist. "},
    {-3972, 'A', 0, "ter:NoIPv6Address", "The IPv6 address to be removed does not exist"},
    {-3971, 'J', 0, "ter:NoProvisioning", "Provisioning is not supported for this operation on the given video source"},
    {-3970, 'J', 0, "ter:NoAutoMode", "Cannot set position automatically"},
    {-3969, 'A', 0, "ter:TooManyPresetTours", "There is not enough space in the device to create the new preset tour to the profile"},
    {-3968, 'A', 0, "ter:InvalidPresetTour", "The requested PresetTour includes invalid parameter(s)"},
    {-3967, 'A', 0, "ter:SpaceNotSupported", "A space is referenced in an argument which is not supported by the PTZ Node"},
    {-3966, 'K', 0, "ter:ActivationFailed", "The requested preset tour cannot be activated while PTZ unit is moving or another preset tour is now activated"},
    {-3965, 'F', 0, "ter:MaxDoors", "There is not enough space to add the new door"},
    {-3964, 'F', 0, "ter:ClientSuppliedTokenSupported", "The device does not support that the client supplies the token"},
    {-3963, 'A', 0, "ter:GeoMoveNotSupported", "The device does not support geo move"},
    {-3962, 'A', 0, "ter:UnreachablePosition", "The requested translation is out of bounds"},
    {-3961, 'A', 0, "ter:TimeoutNotSupported", "The specified timeout argument is not within the supported timeout range"},
    {-3960, 'A', 0, "ter:GeoLocationUnknown", "The unit is not able to perform GeoMove because its geolocation is not configured or available"},
    {-3959, 'A', 0, "ter:InvalidSpeed", "The requested speed is out of bounds"},
    {-3958, 'A', 0, "ter:InvalidTranslation", "The requested translation is out of bounds"},
    {-3957, 'A', 0, "ter:InvalidVelocity", "The requested speed is out of bounds"},
    {-3956, 'B', 0, "ter:NoStatus", "Status is unavailable in the requested Media Profile"},
    {-3955, 'H', 0, "ter:AccesslogUnavailable", "There is no access log information available"},
    {-3954, 'H', 0, "ter:SystemlogUnavailable", "There is no system log information available"},
    {-3953, 'A', 0, "ter:NtpServerUndefined", "Cannot switch DateTimeType to NTP because no NTP server is defined"},
    {-3952, 'A', 0, "ter:InvalidInterfaceSpeed", "The suggested speed is not supported"},
    {-3951, 'A', 0, "ter:InvalidInterfaceType", "The suggested network interface type is not supported"},
    {-3950, 'E', 0, "ter:StreamConflict", "Specification of StreamType or Transport part in causes conflict with other streams"},
    {-3949, 'B', 0, "ter:IncompleteConfiguration", "The specified media profile does not have the minimum amount of configurations to have streams"},
    {-3948, 'A', 0, "ter:InvalidMulticastSettings", "No configuration is configured for multicast"},
    {-3947, 'K', 0, "ter:InvalidPolygon", "The provided polygon is not supported"},
    {-3946, 'F', 0, "ter:MaxAccessPoints", "There is not enough space to add new AccessPoint"},
    {-3945, 'F', 0, "ter:MaxAreas", "There is not enough space to add new Area"},
    {-3944, 'A', 0, "ter:TypeNotExistent", "The module option type does not exist"},
    {-3943, 'A', 0, "ter:TooManyEntries", "The requested geo location list exceeds the supported number of entries"},
    {-3942, 'A', 0, "ter:NoAutoGeo", "The device does not support automatic retrieval of geo information"},
    {-3941, 'A', 0, "ter:Fixed", "Cannot delete a fixed entity"},
    {-3940, 'B', 0, "ter:MaximumNumberOfKeysReached", "The keystore does not have enough storage space to store the key pair that has to be generated"},
    {-3939, 'A', 0, "ter:KeyLength", "The specified key length is not supported by the device"},
    {-3938, 'A', 0, "ter:UnsupportedEllipticCurve", "The specified elliptic curve is not supported by the device"},
    {-3937, 'A', 0, "ter:KeyID", "No key is stored under the requested KeyID"},
    {-3936, 'B', 0, "ter:KeyDeletionFailed", "Deleting the key with the requested KeyID failed"},
    {-3935, 'A', 0, "ter:ReferenceExists", "A reference exists for the object that is to be deleted"},
    {-3934, 'B', 0, "ter:CSRCreationFailed", "The generation of the PKCS#10 certification request failed"},
    {-3933, 'A', 0, "ter:UnsupportedSignatureAlgorithm", "The specified signature algorithm is not supported by the device"},
    {-3932, 'A', 0, "ter:KeySignatureAlgorithmMismatch", "The specified public key is an invalid input to the specified signature algorithm"},
    {-3931, 'A', 0, "ter:InvalidKeyStatus", "The key with the requested KeyID has an inappropriate status"},
    {-3930, 'A', 0, "ter:InvalidSubject", "The specified subject is invalid or incomplete"},
    {-3929, 'A', 0, "ter:InvalidAttribute", "The specified attribute is invalid or incomplete"},
    {-3928, 'A', 0, "ter:PassphraseID", "No passphrase is stored under the requested PassphraseID"},
    {-3927, 'A', 0, "ter:DecryptionFailed", "The given date could not be decrypted"},
    {-3926, 'A', 0, "ter:UnsupportedPublicKeyAlgorithm", "The public key algorithm of the supplied key pair is not supported by the device"},
    {-3925, 'A', 0, "ter:BadPKCS8File", "The PKCS#8 data structure cannot be processed by the device"},
    {-3924, 'A', 0, "ter:PublicPrivateKeyMismatch", "The supplied private key does not match the supplied public key"},
    {-3923, 'A', 0, "ter:InvalidKeyType", "The key stored in the keystore under the requested KeyID is of an invalid type"},
    {-3922, 'B', 0, "ter:MaximumNumberOfCertificatesReached", "The device does not have enough storage space to store the certificate to be uploaded"},
    {-3921, 'B', 0, "ter:NoMatchingPrivateKey", "The keystore does not contain a key pair with a private key that matches the public key in the uploaded certificate"},
    {-3920, 'A', 0, "ter:BadCertificate", "The supplied certificate file cannot be processed by the device"},
    {-3919, 'A', 0, "ter:Duplicate", "The certificate already exists"},
    {-3918, 'B', 0, "ter:MaximumNumberOfCertificationPathsReached", "The device does not have enough storage space to store the certification path to be uploaded"},
    {-3917, 'A', 0, "ter:BadPKCS12File", "The PKCS#12 data structure cannot be processed by the device"},
    {-3916, 'A', 0, "ter:InvalidCertificationPath", "At least one certificate in the certification path is not correctly signed with the public key in the next certificate in the path"},
    {-3915, 'A', 0, "ter:CertificateID", "No certificate is stored under the requested CertificateID"},
    {-3914, 'B', 0, "ter:CertificateDeletionFailed", "Deleting the certificate with the requested CertificateID failed"},
    {-3913, 'B', 0, "ter:CertificationPathCreationFailed", "Creating the certification path failed"},
    {-3912, 'A', 0, "ter:CertificationPathID", "No certification path is stored under the requested certification path ID"},
    {-3911, 'B', 0, "ter:CertificationPathDeletionFailed", "Deleting the certification path with the requested certification path ID failed"},
    {-3910, 'B', 0, "ter:MaximumNumberOfCertPathValidationPoliciesReached", "The device does not have enough storage to store the certification path validation policy to be created"},
    {-3909, 'A', 0, "ter:CertPathValidationParameters", "The specified certification path validation parameters are invalid"},
    {-3908, 'A', 0, "ter:CertPathValidationPolicyID", "No certification path validation policy is stored under the requested certification path validation policy ID"},
    {-3907, 'A', 0, "ter:NoPrivateKey", "The key pair that is associated with the first certificate in the certificate chain does not have an associated private key"},
    {-3906, 'B', 0, "ter:MaximumNumberOfTLSCertificationPathsReached", "The maximum number of certification paths that may be assigned to the TLS server simultaneously is reached"},
    {-3905, 'A', 0, "ter:OldCertificationPathID", "No certification path under the given certification path ID is associated with the TLS server"},
    {-3904, 'A', 0, "ter:NewCertificationPathID", "No certification path is stored in the keystore under the given certification path ID"},
    {-3903, 'D', 0, "ter:EnablingClientAuthenticationFailed", "The device does not support TLS client authentication, or TLS client authentication is not configured appropriately"},
    {-3902, 'D', 0, "ter:CnMapsToUserFailed", "The device does not support TLS client authentication"},
    {-3901, 'B', 0, "ter:MaximumNumberOfTLSCertPathValidationPoliciesReached", "The maximum number of certification path validation policies that may be assigned to the TLS server simultaneously is reached"},
    {-3900, 'A', 0, "ter:OldCertPathValidationPolicyID", "No certification path validation policy under the given OldCertPathValidationPolicyID is associated with the TLS server"},
    {-3899, 'A', 0, "ter:NewCertPathValidationPolicyID", "No certification path validation policy under the given NewCertPathValidationPolicyID is stored in the device's keystore"},
    {-3898, 'B', 0, "ter:MaximumNumberOfPassphrasesReached", "The device does not have enough storage space to store the passphrase to be uploaded"},
    {-3897, 'A', 0, "ter:BadPassphrase", "The provided passphrase cannot be processed by the device"},
    {-3896, 'B', 0, "ter:PassphraseDeletionFailed", "Deleting the passphrase with the requested PassphraseID failed"},
    {-3895, 'B', 0, "ter:MaximumNumberOfCRLsReached", "The device does not have enough storage space to store the CRL to be uploaded"},
    {-3894, 'A', 0, "ter:BadCRL", "The supplied CRL cannot be processed by the device"},
    {-3893, 'A', 0, "ter:CRLID", "No CRL is stored under the requested CRL ID"},
    {-3892, 'A', 0, "ter:EmptyList", "The version list is empty"},
    {-3891, 'A', 0, "ter:TLSVersion", "A version is not recognized"},
};

// The code of row 0, which is subtracted from an error code to get its row. It has to change
// together with the first row of k_faults.
constexpr int k_first_code = -4096;
// Taken from the table itself: rows -4096 to -3891 make 206, so the valid positions are 0 to 205.
constexpr int k_fault_count = (int)(sizeof(k_faults) / sizeof(k_faults[0]));

// Resolves a class letter to its Code and Subcode, or null for an unknown letter. The linear
// search costs little, as it runs only while soap_fault_lookup fills its table, once per row.
const fault_class *class_of(char cls)
{
    for (const auto &c : k_classes)
        if (c.cls == cls)
            return &c;
    return nullptr;
}

// Chooses the Content-Type of an answer: the client gets back the type it sent, so that its SOAP
// binding is kept, and a null message or a missing or empty header gives the SOAP 1.2 type. The
// text still belongs to the request's header item or is a literal, so the caller must not free it
// and should use it while the request exists.
const char *reply_ctt(HTTP_MSG *msg)
{
    HDR_ITEM *h = msg ? http_msg_find_header(msg, "Content-Type") : nullptr;
    return (h && h->value && h->value[0]) ? h->value : "application/soap+xml";
}

// The header of a 200 answer with a body of len bytes; its length, or -1
// when it does not fit.
int http_200_head(char *head, int size, HTTP_CLN *cln, HTTP_MSG *msg, int len)
{
    // The length goes into Content-Length unchecked, so the caller must pass exactly the number of
    // body bytes it is going to send. With a wrong number the client would wait for more bytes, or
    // take the rest of the body for the start of the next answer on a connection that stays open.
    // The request's own Content-Type is part of the text, so the size of the header varies with
    // the client.
    return buf_printf(head, size,
                      "HTTP/1.1 200 OK\r\nServer: " FIXED_ONVIF_SERVER_NAME "\r\nContent-Type: %s\r\n"
                      "Content-Length: %d\r\nConnection: %s\r\n\r\n",
                      reply_ctt(msg), len, http_cln_reply_connection(cln));
}

// Header, then body, in two writes. The body length, or -1.
int send_head_body(HTTP_CLN *cln, const char *head, int hlen, const char *body, int len)
{
    log_print(LOG_LVL_DEBUG, "TX >> %s\r\n", head);
    // A short write counts as a failure. The body is then held back, because the client could not
    // tell where the header ends.
    if (http_srv_cln_tx(cln, head, hlen) != hlen)
        return -1;
    // An answer without a body is a success that returns 0. Callers must therefore test for a
    // negative result, as soap_send_rly does with its >= 0, and not take 0 for an error.
    if (!body || len <= 0)
        return 0;
    // The log prints the body as a C string, so a body passed here needs a terminating NUL as well
    // as its length; the send below goes by the length alone.
    log_print(LOG_LVL_DEBUG, "%s\r\n", body);
    if (http_srv_cln_tx(cln, body, len) != len)
        return -1;
    return len;
}

// Copies an echoed request text into the reply escaped: the parser leaves
// entity references undecoded, so decode first and escape once.
void echo_text(soap_out *o, const char *tag, const char *raw)
{
    // Bounds the decoded text of one header field. The buffer is on the stack, so the echo needs
    // no allocation that could fail in the middle of an envelope.
    char text[1024];
    // Decoding first avoids escaping twice: a raw a&amp;b becomes a&b here and a&amp;b again in
    // the reply, whereas the raw text given straight to so_elem would go out as a&amp;amp;b.
    xml_decode_text(text, sizeof(text), raw);
    so_elem(o, tag, text);
    so_raw(o, "\r\n");
}

// Builds the fault envelope in a buffer of its own and hands it to soap_http_err_rly. It stays
// clear of the thread's reply buffer, so soap_send_rly can still answer with a fault when that
// buffer could not grow or holds a half-written envelope. The result is the length of the body
// sent, or -1 when there is no memory, the fault does not fit or the send fails.
int fault_send(HTTP_CLN *cln, HTTP_MSG *msg, const char *code, const char *subcode,
               const char *subcode2, const char *reason, const char *action, int status,
               const char *status_text)
{
    std::unique_ptr<char[]> buf = owned_bytes(ONVIF_FAULT_BUF_SIZE);
    if (!buf)
        return -1;
    int n = build_s_Fault_rly(buf.get(), code, subcode, subcode2, reason, action);
    int rc = -1;
    // A usable length lies strictly between 0 and the buffer size, which leaves one byte for the
    // NUL that the debug log relies on. Otherwise the error is only logged, nothing is sent to the
    // client and rc stays -1.
    if (n > 0 && n < ONVIF_FAULT_BUF_SIZE)
        rc = soap_http_err_rly(cln, msg, status, status_text, buf.get(), n);
    else
        log_fn(LOG_LVL_ERROR, "fault does not fit\r\n");
    return rc;
}

} // namespace

// Turns a device error code into the complete texts of its fault, or null for a code outside the
// table, 0 included. The row returned lives in a static table for the rest of the program: callers
// may keep the pointer, and must not free it.
const soap_fault_info *soap_fault_lookup(int code)
{
    // The rows of k_faults with their class letters already resolved, so that a lookup is a
    // subtraction and a range check. The texts are not copied: the rows point at the literals of
    // the two tables above.
    static soap_fault_info rows[k_fault_count];
    // The initializer of a local static runs once, on the first call, and other threads arriving
    // meanwhile wait for it. No caller can therefore see a half-filled table, and no lock is
    // needed. The bool exists only to hang the filling loop on.
    static bool filled = [] {
        for (int i = 0; i < k_fault_count; i++) {
            const fault_class *c = class_of(k_faults[i].cls);
            // The values go in by position, in the order of the members of soap_fault_info: Code,
            // Subcode, second subcode, reason, action flag. Reordering that struct would need the
            // same change here.
            rows[i] = {c->code, c->subcode, k_faults[i].subcode2, k_faults[i].reason, k_faults[i].with_action};
        }
        return true;
    }();
    (void)filled;
    // For example -4086 gives -4086 + 4096 = 10, the row of ter:InvalidHostname, joined with
    // s:Sender and ter:InvalidArgVal of class A. The code 0 gives 4096 and -5000 gives -904, and
    // both fall to the range check below.
    int i = code - k_first_code;
    if (i < 0 || i >= k_fault_count)
        return nullptr;
    return &rows[i];
}

// Sends a finished body with status 200. Unlike soap_send_rly it builds no envelope and uses two
// writes, because the caller's body has no free room in front of it. It returns the body length, 0
// for an answer without a body, or -1.
int soap_http_rly(HTTP_CLN *cln, HTTP_MSG *msg, const char *body, int len)
{
    char head[1024];
    // A null body is announced as length 0 whatever len says, which agrees with send_head_body
    // sending the header alone in that case.
    int n = http_200_head(head, sizeof(head), cln, msg, body ? len : 0);
    if (n < 0)
        return -1;
    return send_head_body(cln, head, n, body, len);
}

// Sends a body under an error status of the caller's choice; the SOAP faults of this file go out
// through here. The result is that of send_head_body: the body length, 0 without a body, or -1.
int soap_http_err_rly(HTTP_CLN *cln, HTTP_MSG *msg, int status, const char *reason, const char *body,
                      int len)
{
    // Stays empty when the device asks for no authentication, and then adds nothing to the header.
    // Otherwise the challenges go with whatever status was passed, since the condition looks at
    // the configuration and not at the status.
    char challenge[768] = "";
    if (onvif_flag(ONVIF_CFG_NEED_AUTH))
        soap_auth_challenges(challenge, sizeof(challenge));
    // Larger than the header buffer of soap_http_rly because the challenges alone may take up to
    // 768 bytes of it. If the whole still does not fit, nothing is sent and the result is -1.
    char head[1536];
    // The challenge text stands directly in front of Connection, with no line break between the
    // two. It must therefore consist of whole header lines, each with its own CRLF, or the
    // Connection header would run into it.
    int n = buf_printf(head, sizeof(head),
                       "HTTP/1.1 %d %s\r\nServer: " FIXED_ONVIF_SERVER_NAME "\r\nContent-Type: %s\r\n"
                       "Content-Length: %d\r\n%sConnection: %s\r\n\r\n",
                       status, reason, reply_ctt(msg), body ? len : 0, challenge, http_cln_reply_connection(cln));
    if (n < 0)
        return -1;
    return send_head_body(cln, head, n, body, len);
}

// For callers that choose the fault texts and the HTTP status themselves; a device error code goes
// through soap_err_code_rly instead. It logs the reason and returns what fault_send returns. A
// null reason is replaced only for the log and is passed on as it is.
int soap_err_rly(HTTP_CLN *cln, HTTP_MSG *msg, const char *code, const char *subcode,
                 const char *subcode2, const char *reason, const char *action, int status,
                 const char *status_text)
{
    log_fn(LOG_LVL_DEBUG, "reason : %s\r\n", reason ? reason : "");
    return fault_send(cln, msg, code, subcode, subcode2, reason, action, status, status_text);
}

// The answer for an operation without a handler, and also the fallback of soap_err_code_rly for a
// code that has no row, so that the client gets a well-formed fault in that case too.
int soap_not_implemented_rly(HTTP_CLN *cln, HTTP_MSG *msg)
{
    return soap_err_rly(cln, msg, "s:Receiver", "ter:ActionNotSupported", nullptr, "Action Not Implemented",
                        nullptr, 400, "Bad Request");
}

// Answers with the fault of a device error code. The status is 400 for sender and receiver faults
// alike: the client tells them apart by the Code in the body. A negative result means that the
// fault could not be sent.
int soap_err_code_rly(HTTP_CLN *cln, HTTP_MSG *msg, int code)
{
    const soap_fault_info *f = soap_fault_lookup(code);
    if (!f)
        return soap_not_implemented_rly(cln, msg);
    return soap_err_rly(cln, msg, f->code, f->subcode, f->subcode2, f->reason,
                        f->with_action ? SOAP_FAULT_ACTION : nullptr, 400, "Bad Request");
}

// Writes the start of an envelope, up to and including the SOAP header. The Body element is left
// to the caller, who has to open it, close it and close the envelope. The result is the number of
// bytes written, or -1 when they did not fit.
int soap_build_envelope_head(char *buf, int size, const char *action, XML_NODE *header)
{
    // The single writes below are not checked one by one: running out of space is remembered in
    // o.fail, which is looked at once, at the end.
    soap_out o = so_begin(buf, size);
    so_raw(&o, ONVIF_ENVELOPE_START);
    // The header here is that of the request. When it is there the reply gets a header as well,
    // even if none of the three fields below is written into it. With neither a request header nor
    // an action the element is left out altogether.
    if (header) {
        so_raw(&o, "<s:Header>\r\n");
        if (const char *id = xml_child_text(header, "MessageID"))
            echo_text(&o, "wsa:MessageID", id);
        // The address the client wants its answer sent to becomes the To of the reply. It is only
        // written into the text: the reply itself still goes back over the same HTTP connection.
        XML_NODE *reply_to = xml_node_get(header, "ReplyTo");
        if (const char *to = xml_child_text(reply_to, "Address"))
            echo_text(&o, "wsa:To", to);
        // The action comes from the handler and not from the request, but takes the same path of
        // decoding and escaping; a plain URI comes out of it unchanged.
        if (action)
            echo_text(&o, "wsa:Action", action);
        so_raw(&o, "</s:Header>\r\n");
    } else if (action) {
        // A request without addressing fields has nothing to echo, so the action is the only
        // content of this header.
        so_raw(&o, "<s:Header>\r\n");
        echo_text(&o, "wsa:Action", action);
        so_raw(&o, "</s:Header>\r\n");
    }
    return o.fail ? -1 : o.len;
}

namespace {

// The reply buffer. Every reply is written into it behind room for the
// HTTP header and sent from it in one piece. A writer that runs out of
// space is run again on a buffer twice the size, which is kept for the
// next reply: a steady server allocates nothing per reply, and no reply is
// bounded by a fixed size (up to SOAP_RLY_MAX_SIZE). One that grew beyond
// k_keep for a rare large reply gives the memory back after sending it.
// Replies are built on the ONVIF task; each thread that builds one has its
// own buffer.
constexpr int k_head_room = 1024;                // the HTTP header goes in front of the envelope
// The smallest size tried. Doubling from here gives 64, 128, 256, 512 and 1024 KiB and so on, up
// to SOAP_RLY_MAX_SIZE.
constexpr int k_first_size = 64 * 1024;
// A buffer of exactly 1 MiB is still kept, since trim() tests for more than this; the next step, 2
// MiB, is given back after its reply.
constexpr int k_keep = 1024 * 1024;

// Owns the memory of one thread's replies. The rule between the two members is that size is the
// number of bytes at p, and 0 while p is null; reserve() and trim() change both together.
struct reply_buf {
    std::unique_ptr<char[]> p;
    int size = 0;

    // Makes room for at least n bytes and never shrinks. The old contents are not carried over, so
    // whoever grows the buffer must write the envelope again from its start, as the loop in
    // soap_send_rly does. On failure the old buffer and its size stay as they were.
    bool reserve(int n)
    {
        if (n <= size)
            return true;
        std::unique_ptr<char[]> b = owned_bytes((size_t)n);
        if (!b)
            return false;
        // The old memory is released only here, after the new allocation has succeeded, so for a
        // moment both exist. Pointers into the old buffer are invalid from now on.
        p = std::move(b);
        size = n;
        return true;
    }
    // To be called only after the reply has been sent, because the envelope lies in this memory.
    // The next reply then starts again with k_first_size.
    void trim()
    {
        if (size > k_keep) {
            p.reset();
            size = 0;
        }
    }
};

// One buffer per thread needs no lock, but it also means one reply at a time. A body writer must
// not call soap_send_rly itself, as that would overwrite the envelope it is being written into.
thread_local reply_buf t_reply;

// Writes the envelope around the writer's body at buf + k_head_room; the
// envelope's length, or the writer's (or ONVIF_ERR_OutofMemory when the
// envelope itself did not fit) negative code.
int build_envelope(char *buf, int size, const onvif_codec_ctx *ctx, soap_build_fn writer, const void *argv,
                   const char *action, XML_NODE *header)
{
    static const char k_tail[] = "</s:Body>\r\n</s:Envelope>\r\n";
    char *env = buf + k_head_room;
    // One byte is held back for the NUL at the end. With 65536 bytes the envelope may take 65536 -
    // 1024 - 1 = 64511, so even a full one has its NUL on the last byte of the buffer, index
    // 65535.
    int cap = size - k_head_room - 1;
    int n = soap_build_envelope_head(env, cap, action, header);
    if (n < 0)
        return ONVIF_ERR_OutofMemory;
    // A second writer over the same memory, set to continue behind the head that
    // soap_build_envelope_head left there. Without the length n it would start at the front and
    // overwrite it.
    soap_out o = so_begin(env, cap);
    o.len = n;
    so_raw(&o, "<s:Body>\r\n");
    // The closing text must fit too: the writer gets the space without it.
    int space = so_left(&o) - (int)(sizeof(k_tail) - 1);
    // Even a writer with a short body needs some space, so none left counts as a buffer that is
    // too small and lets soap_send_rly try a larger one.
    if (o.fail || space <= 0)
        return ONVIF_ERR_OutofMemory;
    // A null writer gives an empty Body. A negative result is passed on unchanged, and its value
    // matters: ONVIF_ERR_OutofMemory makes soap_send_rly repeat with a larger buffer, while
    // another code ends the attempt and becomes the fault.
    int body = writer ? writer(ctx, so_pos(&o), space, argv) : 0;
    if (body < 0)
        return body;
    // The writer has put its text straight into the buffer, past the bookkeeping of o. The length
    // must be moved on by hand before the closing text is added, or that text would overwrite the
    // body.
    o.len += body;
    so_raw(&o, k_tail);
    if (o.fail)
        return ONVIF_ERR_OutofMemory;
    // Not counted in the length and not sent; the debug log prints the envelope as a C string and
    // needs it.
    env[o.len] = '\0';
    return o.len;
}

} // namespace

// The common end of a handler. A nonzero code is answered with its fault and the writer is not
// called; otherwise the writer's body goes out in an envelope with status 200. The result says
// whether an answer went out, not which one: 0 stands for a sent fault as well as for a sent
// reply, and -4096 for an answer that could not be sent.
int soap_send_rly(HTTP_CLN *cln, HTTP_MSG *msg, int code, soap_build_fn writer, const void *argv,
                  const char *action, XML_NODE *header)
{
    if (code != 0)
        return soap_err_code_rly(cln, msg, code) >= 0 ? 0 : -4096;
    reply_buf &b = t_reply;
    // Made once per reply and handed to each run of the writer, so a repeated run works from the
    // same context as the first.
    const onvif_codec_ctx ctx = onvif_codec_context(cln);
    // Set beforehand so that the client gets the out-of-memory fault also when no buffer could be
    // had and build_envelope did not run at all.
    int len = ONVIF_ERR_OutofMemory;
    // Starts with the buffer kept from earlier replies when it is larger than the first size. A
    // reply of 100 KiB on a new thread fails at 64 KiB and succeeds at 128 KiB; the next one on
    // that thread starts at 128 KiB and is written once.
    for (int size = b.size > k_first_size ? b.size : k_first_size; size <= SOAP_RLY_MAX_SIZE; size *= 2) {
        if (!b.reserve(size)) {
            log_fn(LOG_LVL_ERROR, "no memory for a reply of %d bytes\r\n", size);
            break;
        }
        // A writer that runs out of space changes nothing: it may run again.
        len = build_envelope(b.p.get(), b.size, &ctx, writer, argv, action, header);
        // Only lack of space is worth another run. A length or a different error code is final and
        // is dealt with below.
        if (len != ONVIF_ERR_OutofMemory)
            break;
    }
    int rc = 0;
    if (len < 0) {
        // Nothing has been sent up to this point, so a fault can still take the place of the
        // reply, whatever part of the envelope was already written.
        rc = soap_err_code_rly(cln, msg, len) >= 0 ? 0 : -4096;
    } else {
        // The header right in front of the envelope: one send for both.
        char head[k_head_room];
        // The array has the size of the room in front of the envelope, so a header that fits the
        // one also fits the other and the copy below cannot start before the buffer.
        int hlen = http_200_head(head, sizeof(head), cln, msg, len);
        char *env = b.p.get() + k_head_room;
        if (hlen < 0) {
            rc = -4096;
        } else {
            // Copied without its NUL, so that the header ends exactly where the envelope begins. A
            // header of 200 bytes fills positions 824 to 1023 of the buffer, the envelope follows
            // from 1024, and the send starts at 824 with 200 + len bytes.
            memcpy(env - hlen, head, (size_t)hlen);
            log_print(LOG_LVL_DEBUG, "TX >> %.*s\r\n", hlen, head);
            log_print(LOG_LVL_DEBUG, "%s\r\n", env);
            if (http_srv_cln_tx(cln, env - hlen, hlen + len) != hlen + len)
                rc = -4096;
        }
    }
    // Comes last because env points into the buffer until the send is done. It is reached after a
    // fault and a failed send too, so a large buffer is not kept because of an error.
    b.trim();
    return rc;
}

// A ready-made body writer for operations whose response carries no data. The argument is the
// qualified name of the response element as a C string, and the result is a single self-closing
// element.
int soap_empty_elem_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *name)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<");
    // Written raw, without escaping, so the name has to be a fixed element name with its prefix
    // and not a text taken from a request.
    so_raw(&o, (const char *)name);
    so_raw(&o, " />");
    return so_end(&o);
}
