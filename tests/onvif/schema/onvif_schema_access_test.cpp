// Receiver, provisioning, thermal, access control, door, credential, access
// rules and schedule vocabulary: every writer's output is well-formed and
// bounded, readers restore what writers wrote, lookups and selections answer
// as ONVIF clients expect.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "schema_cases.h"
#include "schema_fixture.h"
#include "oz_test.h"
#include "onvif/schema/onvif_schema_credential.h"
#include "onvif/schema/onvif_schema_door.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/schema/onvif_schema_receiver.h"
#include "onvif/schema/onvif_schema_schedule.h"
#include "onvif/schema/onvif_schema_thermal.h"

using namespace schema_test;

namespace {

// Used to bring texts to the full width of their fields, one below the array size to leave room
// for the terminator, and past it where cutting is tested.
std::string filled(size_t n, char c = 'x')
{
    return std::string(n, c);
}

// Receiver, thermal, access control, door, credential, access rules and
// schedule objects; the model's lists point at them while an instance lives.
struct access_fixture {
    // The braces zero the members before the constructor fills them. The tests compare whole
    // structures with memcmp, so a stray value in a field that is not written would fail them.
    onvif_ReceiverNode receivers[2]{};
    onvif_ReceiverState receiver_state{ReceiverState_Connected, 1};
    // The word 0x12 is 0x2 + 0x10, which marks the second and fifth value. GetUsage therefore
    // writes Tilt 2 and Focus 5 and leaves out the other three.
    onvif_Usage usage{0x12, 1, 2, 3, 4, 5};
    // One source has thermal data and the other has none, so that an unknown source and a source
    // without thermal support can be told apart.
    onvif_VideoSource thermal_src{}, plain_src{};
    onvif_VideoSourceThermal thermal{};
    onvif_AccessPointNode aps[3]{};
    onvif_AreaNode areas[2]{};
    onvif_AccessControlPage ap_page{}, area_page{}, door_page{};
    onvif_TokenList tokens{};
    onvif_DoorNode doors[2]{};
    onvif_Credential cred{};
    onvif_CredentialState cred_state{};
    onvif_CredentialInfoList cred_info{}, cred_info_page{};
    onvif_CredentialList cred_list{};
    onvif_CredentialIdentifierList id_list{};
    onvif_CredentialAccessProfileList ap_list{};
    onvif_CredentialIdentifierItem items[2]{};
    onvif_CredentialIdentifierPage white{};
    onvif_FormatTypeInfo formats[2] = {{"WIEGAND26", "26 bit"}, {"SIMPLE_NUMBER32", "32 <bit>"}};
    // This points at the array declared just before it. Members are set up in order of
    // declaration, so the array is ready by then.
    onvif_FormatTypeInfoList format_list{2, formats};
    onvif_AccessProfile profile{};
    onvif_Schedule schedule{};
    onvif_SpecialDayGroup group{};
    onvif_ItemInfo infos[2]{};
    onvif_ItemInfoList info_page{}, profile_list{}, schedule_list{}, group_list{};
    onvif_ScheduleState sched_state{0x1, 1, 0};
    // Keeps the model's own video sources while the fixture's stand in their place.
    onvif_VideoSource *saved_src = nullptr;

    // Fills each object once and then hangs the lists into the global model. Many members point at
    // others of the same instance, so a fixture must be used where it was built and not copied.
    access_fixture()
    {
        // The shared fixture is loaded first, and the access lists are put into the model at the
        // end.
        load_fixture();
        // Tokens contain an ampersand here and in most objects below, so a writer that forgets to
        // escape produces XML that no reader accepts.
        for (int i = 0; i < 2; i++) {
            onvif_Receiver &r = receivers[i].Receiver;
            snprintf(r.Token, sizeof(r.Token), "RECEIVER&%d", i);
            // The second receiver has the Unknown mode, which the last test expects to be written
            // as such.
            r.Configuration.Mode = i ? ReceiverMode_Unknown : ReceiverMode_AlwaysConnect;
            SET(r.Configuration.MediaUri, "rtsp://192.0.2.7/live?a=1&b=2");
            r.Configuration.StreamSetup = {1, 2};
        }
        receivers[0].next = &receivers[1];

        onvif_ThermalConfiguration &tc = thermal.Configuration;
        tc.flags = 0x3;
        tc.ColorPalette = {"Iron <hot>", "PAL&1", "Custom"};
        tc.Polarity = Polarity_BlackHot;
        // Both optional temperatures are marked by 0x3. -20.5 and 120.25 have exact binary forms,
        // so they come back from text bit for bit.
        tc.NUCTable = {0x3, "NUC \"1\"", "NUC1", -20.5f, 120.25f};
        tc.CoolerFlags = 0x1;
        tc.CoolerEnabled = 1;
        tc.CoolerRunTime = 12.5f;
        // The counts tell a writer how many entries of the fixed arrays are in use, so they are
        // set together with the entries.
        thermal.ConfigurationOptions.sizeColorPalette = 2;
        thermal.ConfigurationOptions.ColorPalette[0] = tc.ColorPalette;
        thermal.ConfigurationOptions.ColorPalette[1] = {"Gray", "PAL2", "Grayscale"};
        thermal.ConfigurationOptions.sizeNUCTable = 1;
        thermal.ConfigurationOptions.NUCTable[0] = tc.NUCTable;
        thermal.ConfigurationOptions.CoolerOptionsFlags = 0x1;
        thermal.ConfigurationOptions.CoolerEnabled = 1;
        thermal.RadiometryConfiguration.flags = 0x1;
        // 0x15 is 0x1 + 0x4 + 0x10, marking three of the optional values; those without a bit are
        // left at 0, which is what a reader finds for them. Values such as 0.95 have no exact
        // binary form, so the text needs enough digits to restore the same float.
        thermal.RadiometryConfiguration.RadiometryGlobalParameters = {0x15, 20, 0.95f, 10, 45, 0, 0.8f, 0, 0.9f};
        thermal.RadiometryOptionsFlags = 0x1;
        thermal.RadiometryOptions.flags = 0x5;
        thermal.RadiometryOptions.ReflectedAmbientTemperature = {-40, 100};
        thermal.RadiometryOptions.AtmosphericTransmittance = {0, 1};
        SET(thermal_src.token, "THERMAL&1");
        // The support mark and the pointer are set together here, and neither is set for the plain
        // source that follows in the list.
        thermal_src.thermal_support = 1;
        thermal_src.thermal = &thermal;
        SET(plain_src.token, "PLAIN");
        thermal_src.next = &plain_src;

        for (int i = 0; i < 3; i++) {
            onvif_AccessPoint &a = aps[i].AccessPoint;
            // The middle access point is the disabled one; its state reply must say false.
            aps[i].state = i == 1 ? 0 : 1;
            snprintf(a.token, sizeof(a.token), "AP&%d", i);
            SET(a.Name, "Front <door>");
            a.flags = 0x1F;
            // The description holds a carriage return and a line feed. An XML reader turns that
            // pair into a single line feed unless the carriage return is written as a character
            // reference.
            SET(a.Description, "line one\r\nline two");
            SET(a.AreaFrom, "AREA&0");
            SET(a.AreaTo, "AREA1");
            SET(a.EntityType, "tdc:Door");
            // The declaration of the prefix used in the entity type is kept as text beside it,
            // because the type has no meaning to a client without it.
            SET(a.EntityTypeAttr, "xmlns:tdc=\"http://www.onvif.org/ver10/doorcontrol/wsdl\"");
            SET(a.Entity, "DOOR&1");
            // One capability bit, 0x4, is left out, giving 0xFB. A writer or reader that mixes up
            // the bits would then not restore the same word.
            a.Capabilities.flags = 0xFF & ~0x4;
            SET(a.Capabilities.SupportedRecognitionTypes, "pt:Card pt:PIN");
            SET(a.Capabilities.SupportedFeedbackTypes, "Granted \"x\"");
            SET(a.AuthenticationProfileToken, "AUTH1");
        }
        aps[0].next = &aps[1];
        aps[1].next = &aps[2];
        for (int i = 0; i < 2; i++) {
            snprintf(areas[i].Area.token, sizeof(areas[i].Area.token), "AREA&%d", i);
            SET(areas[i].Area.Name, "Lobby & hall");
            // Both areas have a description text but only the first has the bit for it, so the
            // second must be written without one.
            areas[i].Area.flags = i == 0 ? 0x1 : 0;
            SET(areas[i].Area.Description, "Ground <floor>");
        }
        areas[0].next = &areas[1];
        // The first page has a reference to the next page and the bit for it; the area page has
        // neither.
        ap_page = {0x1, "NEXT&1", &aps[0]};
        area_page = {0, "", &areas[0]};
        // The requested order is the reverse of the list order, with an unknown token between, so
        // a reply that simply follows the list would be noticed.
        SET(tokens.Token[0], "AP&2");
        SET(tokens.Token[1], "unknown");
        SET(tokens.Token[2], "AP&0");

        for (int i = 0; i < 2; i++) {
            onvif_Door &d = doors[i].Door;
            snprintf(d.token, sizeof(d.token), "DOOR&%d", i);
            SET(d.Name, "Main <door>");
            d.flags = 0x1;
            SET(d.Description, "Desc & more");
            d.Capabilities = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1};
            SET(d.DoorType, "pt:Door");
            // The first door has all optional times and the second none of them. The first two
            // numbers, 5 and 10, are written in both cases.
            d.Timings = i ? onvif_Timings{0, 5, 10, 0, 0, 0, 0} : onvif_Timings{0xF, 5, 10, 15, 2, 20, 3};
            onvif_DoorState &s = doors[i].DoorState;
            // All six optional parts of the state are marked, so this one object exercises the
            // full form.
            s.flags = 0x3F;
            s.DoorPhysicalState = 2;
            s.LockPhysicalState = 1;
            s.DoubleLockPhysicalState = 3;
            s.Alarm = 2;
            // Tamper has a reason with its bit and Fault has none, which covers both forms of the
            // same kind of element.
            s.Tamper = {0x1, "cover <open>", 2};
            s.Fault = {0, "", 1};
            // Mode 6 is the one read from LockedOpen in the last test.
            s.DoorMode = 6;
        }
        doors[0].next = &doors[1];
        door_page = {0x1, "D2", &doors[0]};

        cred.flags = 0x7;
        SET(cred.token, "CRED&1");
        SET(cred.Description, "Badge <A>");
        SET(cred.CredentialHolderReference, "holder&1");
        SET(cred.ValidFrom, "2024-01-01T00:00:00Z");
        SET(cred.ValidTo, "2025-01-01T00:00:00Z");
        cred.sizeCredentialIdentifier = 2;
        for (int i = 0; i < 2; i++) {
            onvif_CredentialIdentifier &ci = cred.CredentialIdentifier[i];
            ci.used = 1;
            SET(ci.Type.Name, "pt:Card");
            SET(ci.Type.FormatType, "WIEGAND26");
            // The two identifiers take the values 0 and 1, so both forms of the flag are written
            // and read.
            ci.ExemptedFromAuthentication = i;
            // These fill the field completely: 2047 characters and a terminator. Different letters
            // make it visible if the two are swapped or one overwrites the other.
            SET(ci.Value, filled(2047, i ? 'b' : 'a').c_str());
        }
        cred.sizeCredentialAccessProfile = 1;
        cred.CredentialAccessProfile[0] = {0x7, "PROFILE&1", "2024-01-01T00:00:00Z", "2024-06-01T00:00:00Z"};
        cred.ExtendedGrantTime = 1;
        cred.sizeAttribute = 2;
        // One attribute has a value with its bit 0x2 and one has just a name, which is written
        // without a value.
        cred.Attribute[0] = {0x2, "level", "gold & silver"};
        cred.Attribute[1] = {0, "vip", ""};
        cred_state = {0x3, 1, "lost <card>", 1};
        // Beside the pointer the list carries the size of a whole credential, so that a step from
        // one entry to the next is right although the entries are larger than the information
        // part.
        cred_info = {0, "", 1, &cred, (int)sizeof(onvif_Credential)};
        cred_info_page = {0x1, "C&2", 1, &cred, (int)sizeof(onvif_Credential)};
        cred_list = {0x1, "C&2", 1, &cred};
        // These lists point into the credential itself and hold no copies, so a change to it also
        // shows in the replies written from them.
        id_list = {2, cred.CredentialIdentifier};
        ap_list = {1, cred.CredentialAccessProfile};
        for (int i = 0; i < 2; i++) {
            SET(items[i].Type.Name, "pt:PIN");
            SET(items[i].Type.FormatType, "SIMPLE_NUMBER32");
            // The first value needs escaping and the second does not; they differ so that the
            // order of the list can be checked.
            SET(items[i].Value, i ? "1234" : "<5678&>");
        }
        items[0].next = &items[1];
        white = {0x1, "W&1", &items[0]};

        profile.flags = 0x1;
        SET(profile.token, "PROF&1");
        SET(profile.Name, "Staff");
        SET(profile.Description, "Staff <all>");
        profile.sizeAccessPolicy = 2;
        // The first policy names its entity type and the second leaves it out, with its bit unset.
        profile.AccessPolicy[0] = {0x1, "SCHED&1", "AP&0", "tac:AccessPoint"};
        profile.AccessPolicy[1] = {0, "SCHED2", "AP&1", ""};
        schedule.flags = 0x1;
        SET(schedule.token, "SCHED&1");
        SET(schedule.Name, "Office hours");
        SET(schedule.Description, "Weekdays");
        // iCalendar ends its lines with carriage return and line feed. Both have to survive XML,
        // whose readers turn a bare pair into one line feed, so the carriage returns need a
        // written form that escapes this.
        SET(schedule.Standard, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Access 8 & 18\r\nDTSTART:19700101T080000\r\n"
                               "DTEND:19700101T180000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n");
        schedule.sizeSpecialDays = 2;
        SET(schedule.SpecialDays[0].GroupToken, "HOLIDAYS");
        schedule.SpecialDays[0].sizeTimeRange = 2;
        schedule.SpecialDays[0].TimeRange[0] = {0x1, "08:00:00", "12:00:00"};
        // This range has a start and no end. Its bit is unset, and the last test checks that no
        // Until element appears.
        schedule.SpecialDays[0].TimeRange[1] = {0, "14:00:00", ""};
        // The second special day has no time ranges, since its count stays at the initial zero.
        SET(schedule.SpecialDays[1].GroupToken, "EMPTY");
        group.flags = 0x3;
        SET(group.token, "GROUP&1");
        SET(group.Name, "Holidays");
        SET(group.Description, "Public <holidays>");
        // These lines end in a bare line feed, unlike the schedule's, so a reader or writer that
        // forces one style on both would be caught.
        SET(group.Days, "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART;VALUE=DATE:20241225\nEND:VEVENT\nEND:VCALENDAR");
        infos[0] = {0x1, "INFO&1", "First", "With <description>"};
        infos[1] = {0, "INFO2", "Second", ""};
        info_page = {0x1, "NEXT&2", 2, infos};
        // The profile and group pages have a reference to a next page, the schedule list has none.
        profile_list = {0x1, "P2", 1, &profile};
        schedule_list = {0, "", 1, &schedule};
        group_list = {0x1, "G2", 1, &group};

        onvif_model *m = onvif_get_model();
        // The old sources must be saved before the next line replaces them; the destructor puts
        // them back.
        saved_src = m->v_src;
        m->v_src = &thermal_src;
        m->access_points = &aps[0];
        m->areas = &areas[0];
        m->doors = &doors[0];
        m->receivers = &receivers[0];
    }
    // The model is global and outlives the fixture, so its pointers must be taken out before the
    // objects go away. The video sources return to the saved list, and the other four lists become
    // empty. Fixtures therefore must not overlap in time.
    ~access_fixture()
    {
        onvif_model *m = onvif_get_model();
        m->v_src = saved_src;
        m->access_points = nullptr;
        m->areas = nullptr;
        m->doors = nullptr;
        m->receivers = nullptr;
    }
};

// Pairs each writer with an object to write. The cases keep pointers into f, so it must stay alive
// and in place while they are used.
std::vector<writer_case> family_writers(access_fixture &f)
{
    // The thermal replies take a source token and look the data up in the model, which is why the
    // constructor must have put its sources there. The text is static because the cases keep the
    // pointer after this function returns.
    static const char *thermal = "THERMAL&1";
    // frag marks a writer that gives elements without a common root, rly one that gives a whole
    // response element. A null argument belongs to the plain acknowledgements and to the empty
    // receiver list. The token list holds access point names, so the area and door selections that
    // share it come out empty.
    return {
        frag("Receiver", build_tt_Receiver, &f.receivers[0].Receiver),
        rly("GetReceivers", build_trv_GetReceivers_rly, &f.receivers[0]),
        rly("GetReceivers(empty)", build_trv_GetReceivers_rly, nullptr),
        rly("GetReceiver", build_trv_GetReceiver_rly, &f.receivers[1].Receiver),
        rly("CreateReceiver", build_trv_CreateReceiver_rly, &f.receivers[0].Receiver),
        rly("GetReceiverState", build_trv_GetReceiverState_rly, &f.receiver_state),
        rly("GetUsage", build_tpv_GetUsage_rly, &f.usage),
        rly("DeleteReceiver", build_trv_DeleteReceiver_rly, nullptr),
        rly("ConfigureReceiver", build_trv_ConfigureReceiver_rly, nullptr),
        rly("SetReceiverMode", build_trv_SetReceiverMode_rly, nullptr),
        rly("PanMove", build_tpv_PanMove_rly, nullptr),
        rly("TiltMove", build_tpv_TiltMove_rly, nullptr),
        rly("ZoomMove", build_tpv_ZoomMove_rly, nullptr),
        rly("RollMove", build_tpv_RollMove_rly, nullptr),
        rly("FocusMove", build_tpv_FocusMove_rly, nullptr),
        rly("Stop", build_tpv_Stop_rly, nullptr),

        frag("NUCTable", build_tth_NUCTable, &f.thermal.Configuration.NUCTable),
        frag("ThermalConfiguration", build_tth_Configuration, &f.thermal.Configuration),
        frag("RadiometryGlobalParameters", build_tth_RadiometryGlobalParameters,
             &f.thermal.RadiometryConfiguration.RadiometryGlobalParameters),
        frag("RadiometryConfiguration", build_tth_RadiometryConfiguration, &f.thermal.RadiometryConfiguration),
        frag("RadiometryGlobalParameterOptions", build_tth_RadiometryGlobalParameterOptions, &f.thermal.RadiometryOptions),
        rly("tth:GetConfiguration", build_tth_GetConfiguration_rly, thermal),
        rly("tth:GetConfigurationOptions", build_tth_GetConfigurationOptions_rly, thermal),
        rly("GetRadiometryConfiguration", build_tth_GetRadiometryConfiguration_rly, thermal),
        rly("GetRadiometryConfigurationOptions", build_tth_GetRadiometryConfigurationOptions_rly, thermal),
        rly("tth:SetConfiguration", build_tth_SetConfiguration_rly, nullptr),
        rly("SetRadiometryConfiguration", build_tth_SetRadiometryConfiguration_rly, nullptr),

        frag("AccessPointInfo", build_tac_AccessPointInfo, &f.aps[0].AccessPoint),
        rly("GetAccessPointList", build_tac_GetAccessPointList_rly, &f.ap_page),
        rly("GetAccessPoints", build_tac_GetAccessPoints_rly, &f.tokens),
        rly("GetAccessPointInfoList", build_tac_GetAccessPointInfoList_rly, &f.ap_page),
        rly("GetAccessPointInfo", build_tac_GetAccessPointInfo_rly, &f.tokens),
        rly("GetAreaList", build_tac_GetAreaList_rly, &f.area_page),
        rly("GetAreas", build_tac_GetAreas_rly, &f.tokens),
        rly("GetAreaInfoList", build_tac_GetAreaInfoList_rly, &f.area_page),
        rly("GetAreaInfo", build_tac_GetAreaInfo_rly, &f.tokens),
        rly("GetAccessPointState", build_tac_GetAccessPointState_rly, "AP&0"),
        rly("CreateAccessPoint", build_tac_CreateAccessPoint_rly, "AP&3"),
        rly("CreateArea", build_tac_CreateArea_rly, "AREA&3"),
        rly("SetAccessPoint", build_tac_SetAccessPoint_rly, nullptr),
        rly("ModifyAccessPoint", build_tac_ModifyAccessPoint_rly, nullptr),
        rly("DeleteAccessPoint", build_tac_DeleteAccessPoint_rly, nullptr),
        rly("SetArea", build_tac_SetArea_rly, nullptr),
        rly("ModifyArea", build_tac_ModifyArea_rly, nullptr),
        rly("DeleteArea", build_tac_DeleteArea_rly, nullptr),
        rly("EnableAccessPoint", build_tac_EnableAccessPoint_rly, nullptr),
        rly("DisableAccessPoint", build_tac_DisableAccessPoint_rly, nullptr),

        frag("DoorInfo", build_tdc_DoorInfo, &f.doors[0].Door),
        frag("Door", build_tdc_Door, &f.doors[0].Door),
        frag("DoorState", build_tdc_DoorState, &f.doors[0].DoorState),
        rly("GetDoorList", build_tdc_GetDoorList_rly, &f.door_page),
        rly("GetDoors", build_tdc_GetDoors_rly, &f.tokens),
        rly("GetDoorInfoList", build_tdc_GetDoorInfoList_rly, &f.door_page),
        rly("GetDoorInfo", build_tdc_GetDoorInfo_rly, &f.tokens),
        rly("GetDoorState", build_tdc_GetDoorState_rly, "DOOR&1"),
        rly("CreateDoor", build_tdc_CreateDoor_rly, "DOOR&2"),
        rly("SetDoor", build_tdc_SetDoor_rly, nullptr),
        rly("ModifyDoor", build_tdc_ModifyDoor_rly, nullptr),
        rly("DeleteDoor", build_tdc_DeleteDoor_rly, nullptr),
        rly("AccessDoor", build_tdc_AccessDoor_rly, nullptr),
        rly("LockDoor", build_tdc_LockDoor_rly, nullptr),
        rly("UnlockDoor", build_tdc_UnlockDoor_rly, nullptr),
        rly("DoubleLockDoor", build_tdc_DoubleLockDoor_rly, nullptr),
        rly("BlockDoor", build_tdc_BlockDoor_rly, nullptr),
        rly("LockDownDoor", build_tdc_LockDownDoor_rly, nullptr),
        rly("LockDownReleaseDoor", build_tdc_LockDownReleaseDoor_rly, nullptr),
        rly("LockOpenDoor", build_tdc_LockOpenDoor_rly, nullptr),
        rly("LockOpenReleaseDoor", build_tdc_LockOpenReleaseDoor_rly, nullptr),

        frag("CredentialInfo", build_tcr_CredentialInfo, &f.cred),
        frag("CredentialIdentifier", build_tcr_CredentialIdentifier, &f.cred.CredentialIdentifier[0]),
        frag("CredentialIdentifierItem", build_tcr_CredentialIdentifierItem, &f.items[0]),
        frag("CredentialAccessProfile", build_tcr_CredentialAccessProfile, &f.cred.CredentialAccessProfile[0]),
        frag("Credential", build_tcr_Credential, &f.cred),
        frag("CredentialState", build_tcr_CredentialState, &f.cred_state),
        rly("GetCredentialInfo", build_tcr_GetCredentialInfo_rly, &f.cred_info),
        rly("GetCredentialInfoList", build_tcr_GetCredentialInfoList_rly, &f.cred_info_page),
        rly("GetCredentials", build_tcr_GetCredentials_rly, &f.cred_list),
        rly("GetCredentialList", build_tcr_GetCredentialList_rly, &f.cred_list),
        rly("CreateCredential", build_tcr_CreateCredential_rly, "CRED&2"),
        rly("GetCredentialState", build_tcr_GetCredentialState_rly, &f.cred_state),
        rly("GetSupportedFormatTypes", build_tcr_GetSupportedFormatTypes_rly, &f.format_list),
        rly("GetCredentialIdentifiers", build_tcr_GetCredentialIdentifiers_rly, &f.id_list),
        rly("GetCredentialAccessProfiles", build_tcr_GetCredentialAccessProfiles_rly, &f.ap_list),
        rly("GetWhitelist", build_tcr_GetWhitelist_rly, &f.white),
        rly("GetBlacklist", build_tcr_GetBlacklist_rly, &f.white),
        rly("ModifyCredential", build_tcr_ModifyCredential_rly, nullptr),
        rly("DeleteCredential", build_tcr_DeleteCredential_rly, nullptr),
        rly("EnableCredential", build_tcr_EnableCredential_rly, nullptr),
        rly("DisableCredential", build_tcr_DisableCredential_rly, nullptr),
        rly("SetCredential", build_tcr_SetCredential_rly, nullptr),
        rly("ResetAntipassbackViolation", build_tcr_ResetAntipassbackViolation_rly, nullptr),
        rly("SetCredentialIdentifier", build_tcr_SetCredentialIdentifier_rly, nullptr),
        rly("DeleteCredentialIdentifier", build_tcr_DeleteCredentialIdentifier_rly, nullptr),
        rly("SetCredentialAccessProfiles", build_tcr_SetCredentialAccessProfiles_rly, nullptr),
        rly("DeleteCredentialAccessProfiles", build_tcr_DeleteCredentialAccessProfiles_rly, nullptr),
        rly("AddToWhitelist", build_tcr_AddToWhitelist_rly, nullptr),
        rly("RemoveFromWhitelist", build_tcr_RemoveFromWhitelist_rly, nullptr),
        rly("DeleteWhitelist", build_tcr_DeleteWhitelist_rly, nullptr),
        rly("AddToBlacklist", build_tcr_AddToBlacklist_rly, nullptr),
        rly("RemoveFromBlacklist", build_tcr_RemoveFromBlacklist_rly, nullptr),
        rly("DeleteBlacklist", build_tcr_DeleteBlacklist_rly, nullptr),

        frag("AccessProfile", build_tar_AccessProfile, &f.profile),
        frag("Schedule", build_tsc_Schedule, &f.schedule),
        frag("SpecialDayGroup", build_tsc_SpecialDayGroup, &f.group),
        rly("GetAccessProfileInfo", build_tar_GetAccessProfileInfo_rly, &f.info_page),
        rly("GetAccessProfileInfoList", build_tar_GetAccessProfileInfoList_rly, &f.info_page),
        rly("GetAccessProfiles", build_tar_GetAccessProfiles_rly, &f.profile_list),
        rly("GetAccessProfileList", build_tar_GetAccessProfileList_rly, &f.profile_list),
        rly("CreateAccessProfile", build_tar_CreateAccessProfile_rly, "PROF&2"),
        rly("GetScheduleInfo", build_tsc_GetScheduleInfo_rly, &f.info_page),
        rly("GetScheduleInfoList", build_tsc_GetScheduleInfoList_rly, &f.info_page),
        rly("GetSchedules", build_tsc_GetSchedules_rly, &f.schedule_list),
        rly("GetScheduleList", build_tsc_GetScheduleList_rly, &f.schedule_list),
        rly("CreateSchedule", build_tsc_CreateSchedule_rly, "SCHED&2"),
        rly("GetSpecialDayGroupInfo", build_tsc_GetSpecialDayGroupInfo_rly, &f.info_page),
        rly("GetSpecialDayGroupInfoList", build_tsc_GetSpecialDayGroupInfoList_rly, &f.info_page),
        rly("GetSpecialDayGroups", build_tsc_GetSpecialDayGroups_rly, &f.group_list),
        rly("GetSpecialDayGroupList", build_tsc_GetSpecialDayGroupList_rly, &f.group_list),
        rly("CreateSpecialDayGroup", build_tsc_CreateSpecialDayGroup_rly, "GROUP&2"),
        rly("GetScheduleState", build_tsc_GetScheduleState_rly, &f.sched_state),
        rly("ModifyAccessProfile", build_tar_ModifyAccessProfile_rly, nullptr),
        rly("DeleteAccessProfile", build_tar_DeleteAccessProfile_rly, nullptr),
        rly("SetAccessProfile", build_tar_SetAccessProfile_rly, nullptr),
        rly("ModifySchedule", build_tsc_ModifySchedule_rly, nullptr),
        rly("DeleteSchedule", build_tsc_DeleteSchedule_rly, nullptr),
        rly("ModifySpecialDayGroup", build_tsc_ModifySpecialDayGroup_rly, nullptr),
        rly("DeleteSpecialDayGroup", build_tsc_DeleteSpecialDayGroup_rly, nullptr),
        rly("SetSchedule", build_tsc_SetSchedule_rly, nullptr),
        rly("SetSpecialDayGroup", build_tsc_SetSpecialDayGroup_rly, nullptr),
    };
}

// Every element named `name` below the document's root, in order.
std::vector<XML_NODE *> all_named(XML_NODE *root, const char *name)
{
    std::vector<XML_NODE *> out;
    // Walks from the first match through the following siblings of the same name. When there is no
    // match the vector stays empty, so callers check the size before they index it.
    for (XML_NODE *n = xml_node_get(root, name); n; n = xml_node_next_same(n))
        out.push_back(n);
    return out;
}

} // namespace

TEST(SchemaAccessFamilies, EveryWriterIsWellFormedAndBounded)
{
    // The fixture is a local of the test, so it outlives the table of pointers passed on in the
    // next line.
    access_fixture f;
    check_writers(family_writers(f));
}

// Each part writes an object, reads the text into a zeroed structure and compares the memory. This
// also covers what is absent: a reader that set a bit or value for an element that was not written
// would fail.
TEST(SchemaAccessFamilies, ReadersRestoreWhatWritersWrote)
{
    access_fixture f;
    // Receiver: the configuration from the reply (the caller reads the token).
    std::string r = write(rly("", build_trv_GetReceiver_rly, &f.receivers[0].Receiver));
    onvif_ReceiverConfiguration rc{};
    // The configuration is cut out of the reply by its prefixed name and read alone, in the way
    // the parser expects to be given it.
    EXPECT_EQ(read_back(element_of(r, "tt:Configuration"), parse_tt_ReceiverConfiguration, &rc), 0);
    EXPECT_EQ(memcmp(&rc, &f.receivers[0].Receiver.Configuration, sizeof(rc)), 0) << r;

    // Thermal: the cooler word is the core's, not read.
    onvif_ThermalConfiguration tc{};
    read_back("<C>" + write(frag("", build_tth_Configuration, &f.thermal.Configuration)) + "</C>",
              parse_tth_Configuration, &tc);
    tc.CoolerFlags = f.thermal.Configuration.CoolerFlags;
    EXPECT_EQ(memcmp(&tc, &f.thermal.Configuration, sizeof(tc)), 0);
    // A fragment may consist of several elements side by side, so it is wrapped in a root to make
    // a document. The names C and S used for such roots carry no meaning.
    onvif_RadiometryConfiguration rad{};
    read_back("<C>" + write(frag("", build_tth_RadiometryConfiguration, &f.thermal.RadiometryConfiguration)) + "</C>",
              parse_tth_RadiometryConfiguration, &rad);
    EXPECT_EQ(memcmp(&rad, &f.thermal.RadiometryConfiguration, sizeof(rad)), 0);

    // Doors with their states.
    doc doors(write(rly("", build_tdc_GetDoorList_rly, &f.door_page)));
    // Both doors come from one reply, in list order, so the index links an element to its object.
    auto door_elems = all_named(doors.root, "Door");
    ASSERT_EQ(door_elems.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        // The structure is new for each door. The second one has no optional times, and a leftover
        // from the first would hide a fault there.
        onvif_Door d{};
        parse_tdc_Door(door_elems[i], &d);
        EXPECT_EQ(memcmp(&d, &f.doors[i].Door, sizeof(d)), 0) << i;
    }
    onvif_DoorState ds{};
    read_back("<S>" + write(frag("", build_tdc_DoorState, &f.doors[0].DoorState)) + "</S>", parse_tdc_DoorState, &ds);
    EXPECT_EQ(memcmp(&ds, &f.doors[0].DoorState, sizeof(ds)), 0);

    // A credential with 2047-character identifiers, its state and the lists.
    onvif_Credential cred{};
    // The credential is taken from a full reply, so the reader has to cope with it as a client
    // would receive it.
    read_back(element_of(write(rly("", build_tcr_GetCredentials_rly, &f.cred_list)), "tcr:Credential"),
              parse_tcr_Credential, &cred);
    cred.ExtendedGrantTime = f.cred.ExtendedGrantTime;   // kept by the model
    EXPECT_EQ(memcmp(&cred, &f.cred, sizeof(cred)), 0);
    // A length check on the second identifier makes a cut text easy to recognise, where the
    // comparison above would just report a difference.
    EXPECT_EQ(strlen(cred.CredentialIdentifier[1].Value), 2047u);
    onvif_CredentialState cs{};
    read_back("<S>" + write(frag("", build_tcr_CredentialState, &f.cred_state)) + "</S>", parse_tcr_CredentialState,
              &cs);
    EXPECT_EQ(memcmp(&cs, &f.cred_state, sizeof(cs)), 0);
    // The reader builds a linked list from the items in the reply and returns it through this
    // pointer, so the test has to free it at the end.
    onvif_CredentialIdentifierItem *list = nullptr;
    read_back(write(rly("", build_tcr_GetWhitelist_rly, &f.white)), parse_tcr_CredentialIdentifierItem, &list);
    int n = 0;
    // Both lists are walked in step while either has an entry. The assertion ends the test when
    // one is shorter, before a null pointer is followed.
    for (const onvif_CredentialIdentifierItem *a = list, *b = f.white.head; a || b; a = a->next, b = b->next, n++) {
        ASSERT_TRUE(a && b);
        // Type and value are compared separately because the items also hold their next pointers,
        // which differ between the two lists.
        EXPECT_EQ(memcmp(&a->Type, &b->Type, sizeof(a->Type)), 0);
        EXPECT_STREQ(a->Value, b->Value);
    }
    EXPECT_EQ(n, 2);
    // Takes the address of the pointer to the first item, and releases what the reader allocated.
    onvif_free_CredentialIdentifierItems(&list);

    // Access profile, schedule with multi-line iCalendar, special day group.
    onvif_AccessProfile ap{};
    read_back(element_of(write(rly("", build_tar_GetAccessProfiles_rly, &f.profile_list)), "tar:AccessProfile"),
              parse_tar_AccessProfile, &ap);
    // The profile covers a policy with an entity type and one without, so both the bit and its
    // absence have to return.
    EXPECT_EQ(memcmp(&ap, &f.profile, sizeof(ap)), 0);
    std::string sched = write(rly("", build_tsc_GetSchedules_rly, &f.schedule_list));
    onvif_Schedule s{};
    read_back(element_of(sched, "tsc:Schedule"), parse_tsc_Schedule, &s);
    // The calendar text is compared first, since a string comparison prints both texts on failure
    // and a memory comparison does not.
    EXPECT_STREQ(s.Standard, f.schedule.Standard);
    EXPECT_EQ(memcmp(&s, &f.schedule, sizeof(s)), 0);
    onvif_SpecialDayGroup g{};
    read_back(element_of(write(rly("", build_tsc_GetSpecialDayGroups_rly, &f.group_list)), "tsc:SpecialDayGroup"),
              parse_tsc_SpecialDayGroup, &g);
    // This group's calendar has bare line feeds, which must come back without added carriage
    // returns.
    EXPECT_EQ(memcmp(&g, &f.group, sizeof(g)), 0);
}

// The iCalendar text keeps its CRLFs for any XML reader, not only ours.
TEST(SchemaAccessFamilies, ICalendarLineBreaksSurviveAStandardXmlReader)
{
    access_fixture f;
    std::string body = write(frag("", build_tsc_Schedule, &f.schedule));
    // The fragment is placed in an envelope and passed on standard input. The string() expression
    // returns the text as the outside reader understood it, after its own handling of line ends.
    auto r = oztest::run({"xmllint", "--xpath", "string(//*[local-name()='Standard'])", "-"},
                         envelope(body, true));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Removing the last character of an empty string is undefined, so the test stops here if
    // nothing was printed.
    ASSERT_FALSE(r.out.empty());
    r.out.pop_back();   // the line feed xmllint ends its output with
    // An exact match means that each carriage return survived, as the schedule ends its lines with
    // both characters.
    EXPECT_EQ(r.out, std::string(f.schedule.Standard));
}

TEST(SchemaAccessFamilies, FullPageOfAccessPointsRoundTrips)
{
    access_fixture f;
    // A page of 100 access points with every text at its full width.
    std::vector<onvif_AccessPointNode> page(100);
    // Most texts are full length and made of a character that grows when escaped. A < becomes four
    // characters and an & five, so one description of 1023 turns into 5115.
    for (size_t i = 0; i < page.size(); i++) {
        onvif_AccessPoint &a = page[i].AccessPoint;
        // Copies the data of an access point but not its list node, so the link to the fixture's
        // own next entry does not come along. The option bits are taken over with it.
        a = f.aps[0].AccessPoint;
        std::string tok = "AP" + std::to_string(i) + "&";
        // The number keeps tokens apart and the filler brings each to 99 characters: "AP0&" has 4,
        // so 95 are added.
        SET(a.token, (tok + filled(99 - tok.size())).c_str());
        SET(a.Name, filled(99, '<').c_str());
        SET(a.Description, filled(1023, '&').c_str());
        SET(a.AreaFrom, filled(99, 'f').c_str());
        SET(a.AreaTo, filled(99, '"').c_str());
        SET(a.Entity, filled(99, '>').c_str());
        SET(a.Capabilities.SupportedRecognitionTypes, filled(199, 'r').c_str());
        SET(a.Capabilities.SupportedFeedbackTypes, filled(199, '&').c_str());
        // The last node keeps the null pointer it was created with and so ends the list.
        if (i + 1 < page.size())
            page[i].next = &page[i + 1];
    }
    onvif_AccessControlPage pg{0x1, "", &page[0]};
    SET(pg.NextStartReference, filled(99, '&').c_str());
    // One mebibyte is ample: the descriptions alone take 100 times 5115, about 511 thousand
    // characters, and are by far the largest part.
    std::vector<char> out(1 << 20);
    int len = build_tac_GetAccessPointList_rly(codec_ctx(), out.data(), (int)out.size(), &pg);
    // A lower bound that an output with missing or shortened texts would fail. The descriptions
    // alone are well above it once escaped.
    ASSERT_GT(len, 200000);
    std::string full(out.data(), len);
    // xmllint prints nothing when the document is well-formed, so an empty result is the success.
    EXPECT_EQ(xmllint(envelope(full, false)), "");
    // Short spaces fail whole without writing past the end.
    std::vector<char> buf(full.size() + 16);
    // The sizes are no space at all, a stop in the middle of the page, and one character less than
    // the text needs.
    for (size_t space : {size_t(0), full.size() / 2, full.size() - 1}) {
        // The buffer is larger than the text and filled with a marker. The writer is told a
        // smaller size, so a changed byte at or after that limit shows a write past the end. Bytes
        // before it may hold part of the text.
        memset(buf.data(), 0x5A, buf.size());
        ASSERT_EQ(build_tac_GetAccessPointList_rly(codec_ctx(), buf.data(), (int)space, &pg), ONVIF_ERR_OutofMemory);
        for (size_t i = space; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0x5A) << space;
    }

    doc d(full);
    XML_NODE *next = xml_node_get(d.root, "NextStartReference");
    ASSERT_NE(next, nullptr);
    // Compares the node with the first child of the root, since the reference has to stand ahead
    // of the items.
    EXPECT_EQ(next, d.root->f_child);   // before the first item
    auto elems = all_named(d.root, "AccessPoint");
    // The count is checked first, because the loop indexes both the elements and the page with the
    // same number.
    ASSERT_EQ(elems.size(), page.size());
    for (size_t i = 0; i < page.size(); i++) {
        onvif_AccessPoint a{};
        parse_tac_AccessPoint(elems[i], &a);
        SET(a.AuthenticationProfileToken, page[i].AccessPoint.AuthenticationProfileToken);   // not read
        // One difference ends the test; with a hundred similar entries more reports would say
        // nothing new. The structure is new for each entry, so nothing is carried over.
        ASSERT_EQ(memcmp(&a, &page[i].AccessPoint, sizeof(a)), 0) << i;
    }
}

// Covers what a writer answers when the token it is given matches nothing, something without the
// requested data, or several objects.
TEST(SchemaAccessFamilies, LookupsAndSelections)
{
    access_fixture f;
    char buf[8192];
    // "ap&0" differs from an existing token in case alone, so lookups must respect case. A null
    // token counts as not found. An unknown source and a known one without thermal data have
    // different errors, and for the latter the radiometry replies use one of their own.
    struct {
        const char *name;
        soap_build_fn fn;
        const void *arg;
        int result;
    } errors[] = {
        {"ap state unknown", build_tac_GetAccessPointState_rly, "ap&0", ONVIF_ERR_NotFound},
        {"ap state null", build_tac_GetAccessPointState_rly, nullptr, ONVIF_ERR_NotFound},
        {"door state unknown", build_tdc_GetDoorState_rly, "DOOR&9", ONVIF_ERR_NotFound},
        {"thermal unknown", build_tth_GetConfiguration_rly, "NONE", ONVIF_ERR_NoSource},
        {"thermal options unknown", build_tth_GetConfigurationOptions_rly, "NONE", ONVIF_ERR_NoSource},
        {"radiometry unknown", build_tth_GetRadiometryConfiguration_rly, "NONE", ONVIF_ERR_NoSource},
        {"radiometry options unknown", build_tth_GetRadiometryConfigurationOptions_rly, nullptr, ONVIF_ERR_NoSource},
        {"thermal plain", build_tth_GetConfiguration_rly, "PLAIN", ONVIF_ERR_NoThermalForSource},
        {"thermal options plain", build_tth_GetConfigurationOptions_rly, "PLAIN", ONVIF_ERR_NoThermalForSource},
        {"radiometry plain", build_tth_GetRadiometryConfiguration_rly, "PLAIN", ONVIF_ERR_NoRadiometryForSource},
        {"radiometry options plain", build_tth_GetRadiometryConfigurationOptions_rly, "PLAIN",
         ONVIF_ERR_NoRadiometryForSource},
    };
    // The result code is the answer here; the buffer is shared by the cases and its content is not
    // looked at.
    for (auto &c : errors)
        EXPECT_EQ(c.fn(codec_ctx(), buf, sizeof(buf), c.arg), c.result) << c.name;

    // AP&1 is the access point the fixture gave state 0.
    EXPECT_NE(write(rly("", build_tac_GetAccessPointState_rly, "AP&1")).find("<tac:Enabled>false</tac:Enabled>"),
              std::string::npos);

    // Selections by token: request order, unknown tokens leave no trace.
    doc aps(write(rly("", build_tac_GetAccessPoints_rly, &f.tokens)));
    auto got = all_named(aps.root, "AccessPoint");
    // Three tokens were asked for and two exist. They must come as AP&2 and then AP&0, the order
    // of the request.
    ASSERT_EQ(got.size(), 2u);
    // The attribute is returned as it stands in the text, still escaped, so the expected value has
    // &amp; in it.
    EXPECT_STREQ(xml_attr_value(got[0], "token"), "AP&amp;2");
    EXPECT_STREQ(xml_attr_value(got[1], "token"), "AP&amp;0");
    // One unknown token and the rest empty. A selection that finds nothing is a valid reply with
    // no items, not an error.
    onvif_TokenList none{};
    SET(none.Token[0], "x");
    EXPECT_EQ(write(rly("", build_tdc_GetDoors_rly, &none)), "<tdc:GetDoorsResponse></tdc:GetDoorsResponse>");
    EXPECT_EQ(write(rly("", build_trv_GetReceivers_rly, nullptr)), "<trv:GetReceiversResponse></trv:GetReceiversResponse>");
    // Ten tokens at most; the tenth is answered.
    onvif_TokenList ten{};
    // Nine unknown tokens fill the places before the last, so the area is found only if the search
    // goes on to the tenth.
    for (int i = 0; i < 10; i++)
        SET(ten.Token[i], i == 9 ? "AREA&1" : "x");
    EXPECT_NE(write(rly("", build_tac_GetAreas_rly, &ten)).find("token=\"AREA&amp;1\""), std::string::npos);

    // Pages: NextStartReference first, only with its bit.
    std::string info = write(rly("", build_tsc_GetScheduleInfoList_rly, &f.info_page));
    // rfind with position 0 demands that the reply begins with this text, which fixes both the
    // place of the reference and the first item after it.
    EXPECT_EQ(info.rfind("<tsc:GetScheduleInfoListResponse><tsc:NextStartReference>NEXT&amp;2</tsc:NextStartReference>"
                         "<tsc:ScheduleInfo token=\"INFO&amp;1\">",
                         0),
              0u)
        << info;
    // Only the bit is cleared; the reference text is still in the page. The writer must go by the
    // bit and not by whether there is a text.
    f.info_page.flags = 0;
    EXPECT_EQ(write(rly("", build_tsc_GetScheduleInfoList_rly, &f.info_page)).find("NextStartReference"),
              std::string::npos);
    std::string white = write(rly("", build_tcr_GetWhitelist_rly, &f.white));
    // The same order holds in the whitelist, where the items are identifiers. If the reference
    // were missing, find would return the largest position and the comparison would fail.
    EXPECT_LT(white.find("NextStartReference"), white.find("<tcr:Identifier>"));
}

// Checks exact texts and bits for cases that a round trip cannot show, such as values in another
// case, unknown words and more entries than fit.
TEST(SchemaAccessFamilies, WrittenFormsAndReaderEdges)
{
    access_fixture f;
    // Receiver: Mode 3 is Unknown both ways; a bad protocol is refused.
    EXPECT_NE(write(frag("", build_tt_Receiver, &f.receivers[1].Receiver)).find("<tt:Mode>Unknown</tt:Mode>"),
              std::string::npos);
    // An unknown mode is read as Unknown without an error, and a mode in lower case is recognised.
    // HTTPS is not an accepted protocol: the result is an error and the protocol -1, yet mode and
    // stream have been read.
    struct {
        const char *xml;
        int result, mode, stream, protocol;
    } receivers[] = {
        {"<C><Mode>Sometimes</Mode><MediaUri>rtsp://x</MediaUri></C>", 0, ReceiverMode_Unknown, 0, 0},
        {"<C><Mode>neverconnect</Mode><StreamSetup><Stream>RTP-Multicast</Stream><Transport><Protocol>HTTP</Protocol>"
         "</Transport></StreamSetup></C>", 0, ReceiverMode_NeverConnect, 1, 3},
        {"<C><Mode>AutoConnect</Mode><StreamSetup><Stream>RTP-Unicast</Stream><Transport><Protocol>HTTPS</Protocol>"
         "</Transport></StreamSetup></C>", ONVIF_ERR_InvalidStreamSetup, ReceiverMode_AutoConnect, 0, -1},
    };
    // The members are checked after a refusal too, so the table fixes what a caller finds in the
    // structure at that point.
    for (auto &c : receivers) {
        onvif_ReceiverConfiguration rc{};
        EXPECT_EQ(read_back(c.xml, parse_tt_ReceiverConfiguration, &rc), c.result) << c.xml;
        EXPECT_EQ(rc.Mode, c.mode) << c.xml;
        EXPECT_EQ(rc.StreamSetup.Stream, c.stream) << c.xml;
        EXPECT_EQ(rc.StreamSetup.Protocol, c.protocol) << c.xml;
    }
    // With the word 0x12 just Tilt and Focus are written. The other three values are not zero, so
    // the bits alone keep them out.
    EXPECT_EQ(write(rly("", build_tpv_GetUsage_rly, &f.usage)),
              "<tpv:GetUsageResponse><tpv:Usage><tpv:Tilt>2</tpv:Tilt><tpv:Focus>5</tpv:Focus></tpv:Usage>"
              "</tpv:GetUsageResponse>");

    // Thermal polarity and cooler.
    for (auto c : {std::make_pair("whitehot", 0), std::make_pair("BLACKHOT", 1), std::make_pair("Sepia", 0)}) {
        // The structure starts at zero, and an unknown word such as Sepia also ends at 0, which is
        // written as WhiteHot.
        onvif_ThermalConfiguration tc{};
        read_back(std::string("<C><Polarity>") + c.first + "</Polarity><Cooler><Enabled>true</Enabled>"
                  "<RunTime>5</RunTime></Cooler></C>", parse_tth_Configuration, &tc);
        EXPECT_EQ(tc.Polarity, c.second) << c.first;
        // Writing the result again shows that the usual spelling is restored whatever case was
        // read: "BLACKHOT" becomes BlackHot.
        std::string w = write(frag("", build_tth_Configuration, &tc));
        EXPECT_NE(w.find(c.second ? ">BlackHot<" : ">WhiteHot<"), std::string::npos);
        EXPECT_EQ(w.find("RunTime"), std::string::npos) << w;   // cooler word not set
    }
    onvif_RadiometryConfiguration rad{};
    // An element without content sets no bit, and with no bit the writer produces no text at all.
    read_back("<C></C>", parse_tth_RadiometryConfiguration, &rad);
    EXPECT_EQ(write(frag("", build_tth_RadiometryConfiguration, &rad)), "");

    // Access point: the EntityType's declaration travels with it; Duress
    // set by TRUE, kept when absent, cleared by another value.
    onvif_AccessPoint ap{};
    // The bit is set beforehand, as if the access point already had Duress, to see that a request
    // that does not mention it leaves it alone.
    ap.Capabilities.flags = 0x2;
    read_back("<AccessPoint token=\"A\"><Name>n</Name><EntityType xmlns:d=\"urn:x&amp;y\">d:Door</EntityType>"
              "<Capabilities DisableAccessPoint=\"TRUE\" SupportedFeedbackTypes=\"f\"/></AccessPoint>",
              parse_tac_AccessPoint, &ap);
    // Beside token and name just the entity type was given, so both bits, 0x8 and 0x10, come from
    // it and its declaration.
    EXPECT_EQ(ap.flags, 0x18u);
    // The declaration is stored with its escapes resolved. The writer has to escape it again,
    // which the check of the written text below confirms.
    EXPECT_STREQ(ap.EntityTypeAttr, "xmlns:d=\"urn:x&y\"");
    // 0x83 is the 0x2 set before the call plus one bit for each of the two attributes in the
    // request.
    EXPECT_EQ(ap.Capabilities.flags, 0x83u);
    std::string w = write(frag("", build_tac_AccessPointInfo, &ap));
    EXPECT_NE(w.find("<tac:EntityType xmlns:d=\"urn:x&amp;y\">d:Door</tac:EntityType>"), std::string::npos) << w;
    onvif_AccessPointCapabilities caps{};
    // Here the attribute is present with a value that is not true, so the same bit must go.
    caps.flags = 0x2;
    read_back("<C Duress=\"no\"/>", parse_tac_AccessPointCapabilities, &caps);
    EXPECT_EQ(caps.flags, 0u);

    // Doors: optional timings, modes, an empty Tamper.
    std::string door = write(frag("", build_tdc_Door, &f.doors[1].Door));
    // The second door writes its two required times and nothing after them. Seconds become
    // durations, 5 giving PT5S, and the elements are parted by line breaks.
    EXPECT_NE(door.find("<tdc:Timings>\r\n<tdc:ReleaseTime>PT5S</tdc:ReleaseTime>\r\n<tdc:OpenTime>PT10S</tdc:OpenTime>"
                        "\r\n</tdc:Timings>"),
              std::string::npos)
        << door;
    onvif_DoorState ds{};
    read_back("<S><DoorMode>LOCKEDOPEN</DoorMode><Tamper/><Alarm>Bogus</Alarm></S>", parse_tdc_DoorState, &ds);
    // The mode is recognised in capitals. The two bits in 0x18 belong to the empty Tamper and the
    // Alarm: an element counts as present even if it is empty or its word is unknown, and the
    // unknown alarm reads as 0.
    EXPECT_EQ(ds.DoorMode, 6);
    EXPECT_EQ(ds.flags, 0x18u);
    EXPECT_EQ(ds.Alarm, 0);
    // A number outside the known modes must be written as Unknown instead of reaching beyond the
    // table of names. The same output shows Alarm and Tamper, whose bits were just read.
    ds.DoorMode = 9;
    EXPECT_EQ(write(frag("", build_tdc_DoorState, &ds)),
              "<tdc:Alarm>Normal</tdc:Alarm>\r\n<tdc:Tamper>\r\n<tdc:State>Unknown</tdc:State>\r\n</tdc:Tamper>\r\n"
              "<tdc:DoorMode>Unknown</tdc:DoorMode>\r\n");
    onvif_AccessDoor ad{};
    read_back("<A><Token>D</Token><UseExtendedTime>true</UseExtendedTime><PreAlarmTime>PT1M</PreAlarmTime></A>",
              parse_tdc_AccessDoor, &ad);
    // Each of the two optional elements sets its bit, 0x1 and 0x8 together. The duration is turned
    // into seconds, so one minute gives 60.
    EXPECT_EQ(ad.flags, 0x9u);
    EXPECT_EQ(ad.PreAlarmTime, 60);

    // Credentials: an identifier beyond 2047 is cut there; an eleventh is ignored.
    std::string c = "<Credential token=\"C\">";
    // The first of the eleven has 3000 characters and the others 10, so both limits are tried in
    // one document.
    for (int i = 0; i < 11; i++)
        c += "<CredentialIdentifier><Type><Name>pt:Card</Name></Type><Value>" + filled(i == 0 ? 3000 : 10) +
             "</Value></CredentialIdentifier>";
    c += "<Attribute Name=\"n\"/></Credential>";
    onvif_Credential cred{};
    read_back(c, parse_tcr_Credential, &cred);
    // The surplus entry is dropped without failing the rest, and the attribute that follows the
    // identifiers is still read.
    EXPECT_EQ(cred.sizeCredentialIdentifier, 10);
    EXPECT_EQ(strlen(cred.CredentialIdentifier[0].Value), 2047u);
    // A missing Value leaves the bit unset, and the writer then gives the attribute in its short
    // form.
    EXPECT_EQ(cred.Attribute[0].flags, 0u);
    w = write(frag("", build_tcr_Credential, &cred));
    EXPECT_NE(w.find("<tcr:Attribute Name=\"n\"/>"), std::string::npos);
    // With no bits set, the required Enabled element is the whole output; neither an empty reason
    // nor a zero state is written.
    onvif_CredentialState st{0, 1, "", 0};
    EXPECT_EQ(write(frag("", build_tcr_CredentialState, &st)), "<tcr:Enabled>true</tcr:Enabled>\r\n");
    onvif_GetWhitelist gw{};
    read_back("<G><Limit>5</Limit><Value>" + filled(2047) + "</Value></G>", parse_tcr_GetWhitelist, &gw);
    // Limit and Value were given, and 0x11 holds one bit for each. The value has the full length
    // and must arrive uncut.
    EXPECT_EQ(gw.flags, 0x11u);
    EXPECT_EQ(strlen(gw.Value), 2047u);

    // Schedules: a range without Until, a policy without EntityType, eleven policies.
    std::string sched = write(frag("", build_tsc_Schedule, &f.schedule));
    // The range that has just a start is closed right after its From element.
    EXPECT_NE(sched.find("<tsc:TimeRange>\r\n<tsc:From>14:00:00</tsc:From>\r\n</tsc:TimeRange>"), std::string::npos);
    std::string prof = write(frag("", build_tar_AccessProfile, &f.profile));
    // The policy without an entity type ends right after its entity, so nothing stands between the
    // two closing tags.
    EXPECT_NE(prof.find("<tar:Entity>AP&amp;1</tar:Entity>\r\n</tar:AccessPolicy>"), std::string::npos);
    std::string many = "<P>";
    // One policy more than fits, to show that the count stops at 10 and the reader does not run
    // past its array.
    for (int i = 0; i < 11; i++)
        many += "<AccessPolicy><ScheduleToken>S" + std::to_string(i) + "</ScheduleToken></AccessPolicy>";
    onvif_AccessProfile ap2{};
    read_back(many + "</P>", parse_tar_AccessProfile, &ap2);
    EXPECT_EQ(ap2.sizeAccessPolicy, 10);
    // The last value is 1 but its bit is not set, so just Active is written.
    onvif_ScheduleState ss{0, 1, 1};
    EXPECT_EQ(write(rly("", build_tsc_GetScheduleState_rly, &ss)),
              "<tsc:GetScheduleStateResponse><tsc:ScheduleState><tsc:Active>true</tsc:Active></tsc:ScheduleState>"
              "</tsc:GetScheduleStateResponse>");
}
