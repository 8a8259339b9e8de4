-- Kardela archive database: tables, views and initial content.
-- Safe to load again on a running installation: nothing is dropped, seed rows carry
-- fixed keys and are skipped when present.
-- The file is UTF-8; load it with: mariadb --default-character-set=utf8mb4 < db/schema.sql
-- Text is kept in latin5 with the Turkish collation, so that I/ı and İ/i sort and match
-- the Turkish way and the client's single-byte code page maps one to one.

CREATE DATABASE IF NOT EXISTS kardela2
  DEFAULT CHARACTER SET latin5 DEFAULT COLLATE latin5_turkish_ci;
ALTER DATABASE kardela2 DEFAULT CHARACTER SET latin5 DEFAULT COLLATE latin5_turkish_ci;
USE kardela2;

-- Document keys (eid, evrak_id, evrakid) are signed and carry no foreign key: pages,
-- links and attachments of a document being entered are stored under a negative
-- temporary key before the document row exists.

CREATE TABLE IF NOT EXISTS t_evrak (
  eid       INT NOT NULL AUTO_INCREMENT,
  baslik    VARCHAR(255) NULL,
  evrakno   VARCHAR(100) NULL,
  tipid     INT NULL,
  katid     INT NULL,
  kimden    INT NULL,
  ezaman    DATE NULL,
  vade      DATE NULL,
  dolapid   INT NULL,
  dosyaid   INT NULL,
  raf       VARCHAR(50) NULL,
  sira      VARCHAR(50) NULL,
  notlar    TEXT NULL,
  kid       INT NULL,
  kzaman    DATETIME NULL,
  icerik    MEDIUMTEXT NULL,
  govde     MEDIUMTEXT NULL,
  sil       TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (eid),
  -- "max(eid) ... where sil=0 and kid=" after each new document
  KEY ix_evrak_kid_sil (kid, sil),
  KEY ix_evrak_kimden (kimden),
  KEY ix_evrak_tipid (tipid),
  KEY ix_evrak_katid (katid),
  KEY ix_evrak_vade (vade)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_belge (
  bid   INT NOT NULL AUTO_INCREMENT,
  eid   INT NULL,
  sira  INT NULL,
  ocr   MEDIUMTEXT NULL,
  PRIMARY KEY (bid),
  KEY ix_belge_eid (eid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_ilgili (
  iid   INT NOT NULL AUTO_INCREMENT,
  eid   INT NULL,
  kid   INT NULL,
  inot  VARCHAR(255) NULL,
  PRIMARY KEY (iid),
  KEY ix_ilgili_eid (eid),
  KEY ix_ilgili_kid (kid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- Shared by document attachments (evrak_id, dokuman) and the per-user file library
-- (ad, yol, kid, tip, did); every column of one is left empty by the other.
CREATE TABLE IF NOT EXISTS t_dokuman (
  dokuman_id  INT NOT NULL AUTO_INCREMENT,
  evrak_id    INT NULL,
  dokuman     VARCHAR(255) NULL,
  ad          VARCHAR(255) NULL,
  yol         VARCHAR(1024) NULL,
  kid         INT NULL,
  tip         VARCHAR(20) NULL,
  did         VARCHAR(255) NULL,
  PRIMARY KEY (dokuman_id),
  KEY ix_dokuman_evrak_id (evrak_id),
  KEY ix_dokuman_kid (kid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_kisi (
  kid       INT NOT NULL AUTO_INCREMENT,
  adsoyad   VARCHAR(150) NULL,
  firmaid   INT NULL,
  telefon1  VARCHAR(40) NULL,
  dahili1   VARCHAR(20) NULL,
  telefon2  VARCHAR(40) NULL,
  dahili2   VARCHAR(20) NULL,
  gsm1      VARCHAR(40) NULL,
  gsm2      VARCHAR(40) NULL,
  eposta    VARCHAR(150) NULL,
  eposta2   VARCHAR(150) NULL,
  notlar    TEXT NULL,
  sil       TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (kid),
  KEY ix_kisi_firmaid (firmaid),
  KEY ix_kisi_adsoyad (adsoyad)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_firma (
  fid      INT NOT NULL AUTO_INCREMENT,
  firma    VARCHAR(255) NULL,
  ulkeid   INT NULL,
  sehir    VARCHAR(100) NULL,
  telefon  VARCHAR(40) NULL,
  faks     VARCHAR(40) NULL,
  eposta   VARCHAR(150) NULL,
  web      VARCHAR(255) NULL,
  adres    TEXT NULL,
  notlar   TEXT NULL,
  sil      TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (fid),
  KEY ix_firma_firma (firma),
  KEY ix_firma_ulkeid (ulkeid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- sil is 0 on nearly every row: an index on it alone leads the optimizer away from the primary
-- key and makes "newest first" lists read rows in random order. Databases made by an older
-- version of this script lose it here.
ALTER TABLE t_evrak DROP INDEX IF EXISTS ix_evrak_sil;
ALTER TABLE t_kisi DROP INDEX IF EXISTS ix_kisi_sil;
ALTER TABLE t_firma DROP INDEX IF EXISTS ix_firma_sil;

CREATE TABLE IF NOT EXISTS t_ulke (
  uid   INT NOT NULL AUTO_INCREMENT,
  ulke  VARCHAR(100) NULL,
  PRIMARY KEY (uid),
  KEY ix_ulke_ulke (ulke)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- Reference lists: rows are added by name alone and renamed or deleted by name.
CREATE TABLE IF NOT EXISTS t_tip (
  tid  INT NOT NULL AUTO_INCREMENT,
  tip  VARCHAR(100) NULL,
  sil  TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (tid),
  KEY ix_tip_tip (tip)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_kategori (
  kid       INT NOT NULL AUTO_INCREMENT,
  kategori  VARCHAR(100) NULL,
  sil       TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (kid),
  KEY ix_kategori_kategori (kategori)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_dolap (
  dolapid  INT NOT NULL AUTO_INCREMENT,
  dolap    VARCHAR(100) NULL,
  sil      TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (dolapid),
  KEY ix_dolap_dolap (dolap)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_dosya (
  dosyaid  INT NOT NULL AUTO_INCREMENT,
  dosya    VARCHAR(100) NULL,
  sil      TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (dosyaid),
  KEY ix_dosya_dosya (dosya)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_etiket (
  etiketid  INT NOT NULL AUTO_INCREMENT,
  etiket    VARCHAR(100) NULL,
  sil       TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (etiketid),
  KEY ix_etiket_etiket (etiket)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- The numeric columns are NOT NULL DEFAULT 0: the sign-in reads each as a number, and the
-- administration grid adds rows naming only a few columns. parola holds an Argon2id string.
CREATE TABLE IF NOT EXISTS t_kullanici (
  kid                  INT NOT NULL AUTO_INCREMENT,
  kullanici            VARCHAR(50) NULL,
  parola               VARCHAR(255) NULL,
  adsoyad              VARCHAR(150) NULL,
  eposta               VARCHAR(150) NULL,
  yonetici             TINYINT NOT NULL DEFAULT 0,
  dizin                VARCHAR(1024) NULL,
  otoocr               TINYINT NOT NULL DEFAULT 0,
  hak_evrak_ekle       TINYINT NOT NULL DEFAULT 0,
  hak_evrak_degistir   TINYINT NOT NULL DEFAULT 0,
  hak_evrak_goruntule  TINYINT NOT NULL DEFAULT 0,
  hak_evrak_sil        TINYINT NOT NULL DEFAULT 0,
  hak_kisi_ekle        TINYINT NOT NULL DEFAULT 0,
  hak_kisi_degistir    TINYINT NOT NULL DEFAULT 0,
  hak_kisi_goruntule   TINYINT NOT NULL DEFAULT 0,
  hak_kisi_sil         TINYINT NOT NULL DEFAULT 0,
  eposta_hostname      VARCHAR(255) NULL,
  eposta_username      VARCHAR(255) NULL,
  eposta_password      VARCHAR(255) NULL,
  eposta_port          INT NOT NULL DEFAULT 0,
  eposta_ssl           TINYINT NOT NULL DEFAULT 0,
  eposta_ssloptions    VARCHAR(20) NULL,
  eposta_authtype      VARCHAR(20) NULL,
  eposta_konu          VARCHAR(255) NULL,
  eposta_govde         MEDIUMTEXT NULL,
  sil                  TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (kid),
  KEY ix_kullanici_kullanici (kullanici)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- Action names shown by the activity log; the program stores only the codes.
CREATE TABLE IF NOT EXISTS t_islem (
  islemid  INT NOT NULL,
  islem    VARCHAR(100) NOT NULL,
  PRIMARY KEY (islemid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_kayit (
  kayitid      INT NOT NULL AUTO_INCREMENT,
  evrakid      INT NULL,
  kullaniciid  INT NULL,
  islemid      INT NULL,
  tarih        DATETIME NULL,
  PRIMARY KEY (kayitid),
  KEY ix_kayit_evrakid (evrakid),
  KEY ix_kayit_kullaniciid (kullaniciid),
  KEY ix_kayit_tarih (tarih)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_hata (
  hid    INT NOT NULL AUTO_INCREMENT,
  kid    INT NOT NULL DEFAULT 0,
  hata   MEDIUMTEXT NULL,
  zaman  DATETIME NULL,
  PRIMARY KEY (hid),
  KEY ix_hata_kid (kid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS t_eposta (
  pid    INT NOT NULL AUTO_INCREMENT,
  kid    INT NULL,
  eid    INT NULL,
  tip    VARCHAR(30) NULL,
  durum  VARCHAR(30) NULL,
  ek     TINYINT NOT NULL DEFAULT 0,
  tarih  DATE NULL,
  -- A sending client's claim on the row (token and server time it lapses) and the error text
  -- of the last failed attempt; all empty for rows nobody has tried yet.
  kilit        VARCHAR(40) NULL,
  kilit_bitis  DATETIME NULL,
  son_hata     TEXT NULL,
  PRIMARY KEY (pid),
  KEY ix_eposta_kid (kid),
  KEY ix_eposta_eid (eid),
  -- the queue's due rows of one user
  KEY ix_eposta_due (kid, durum, tarih)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- Databases made before the claim columns get them here.
ALTER TABLE t_eposta ADD COLUMN IF NOT EXISTS kilit VARCHAR(40) NULL,
  ADD COLUMN IF NOT EXISTS kilit_bitis DATETIME NULL,
  ADD COLUMN IF NOT EXISTS son_hata TEXT NULL,
  ADD INDEX IF NOT EXISTS ix_eposta_due (kid, durum, tarih);

CREATE TABLE IF NOT EXISTS t_bildirim (
  bid     INT NOT NULL AUTO_INCREMENT,
  kid     INT NULL,
  kime    INT NULL,
  eid     INT NULL,
  notlar  TEXT NULL,
  PRIMARY KEY (bid),
  KEY ix_bildirim_kime (kime),
  KEY ix_bildirim_eid (eid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- One row written inside every transaction of the client: when the connection drops during
-- COMMIT, the client looks for its row to learn whether the transaction landed. A client keeps
-- one row, which each of its transactions takes over under its own key; rows older than a day
-- are leftovers and are cleared at connect.
CREATE TABLE IF NOT EXISTS t_islemonay (
  anahtar  CHAR(36) NOT NULL,
  zaman    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (anahtar),
  KEY ix_islemonay_zaman (zaman)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- The SHA-256 and size of each file the archive keeps (tur 'B': a page, kimlik its t_belge.bid;
-- 'D': an attachment, kimlik its t_dokuman.dokuman_id), written by the transaction that stores or
-- replaces the file. kaynak 'K' when recorded then, 'D' when the archive check recorded it later
-- for a file stored without one (by an older client). A row goes with its page or attachment.
CREATE TABLE IF NOT EXISTS t_ozet (
  tur     CHAR(1) NOT NULL,
  kimlik  INT NOT NULL,
  sha256  CHAR(64) NOT NULL,
  boyut   BIGINT NOT NULL,
  kaynak  CHAR(1) NOT NULL DEFAULT 'K',
  zaman   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (tur, kimlik)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE OR REPLACE TRIGGER t_belge_ozet_sil AFTER DELETE ON t_belge FOR EACH ROW
  DELETE FROM t_ozet WHERE tur = 'B' AND kimlik = OLD.bid;
CREATE OR REPLACE TRIGGER t_dokuman_ozet_sil AFTER DELETE ON t_dokuman FOR EACH ROW
  DELETE FROM t_ozet WHERE tur = 'D' AND kimlik = OLD.dokuman_id;

-- The temporary key of an open document entry window, reserved for that window alone across
-- all clients and all servers of a cluster (a server's named locks are its own). The window
-- renews `bitis` while it is open and removes the row when it closes; the row of a client
-- that died lapses at `bitis` (UTC).
CREATE TABLE IF NOT EXISTS t_gecici_anahtar (
  anahtar  INT NOT NULL,
  sahip    CHAR(36) NOT NULL,
  bitis    DATETIME NOT NULL,
  PRIMARY KEY (anahtar)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- One row that every change of an administrator flag (and every removal of a user) writes: two
-- such changes conflict even on two nodes of a cluster, where the locks of one node's reads
-- are unknown to the other, so the rule that one administrator stays holds there as well.
CREATE TABLE IF NOT EXISTS t_yonetici_nobet (
  id       INT NOT NULL,
  degisim  BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;
INSERT IGNORE INTO t_yonetici_nobet (id) VALUES (1);

-- Views. Every reference is an outer join, so a row whose company, type, category,
-- cabinet, file, user or document is missing (a temporary key, kid 0 before sign-in)
-- still appears. v_evrak, v_kisi and v_firma stay mergeable: the lists soft-delete by
-- "update v_... set sil=1", which must reach the base row. SQL SECURITY INVOKER keeps the
-- views independent of the account that installed them.

CREATE OR REPLACE ALGORITHM=MERGE SQL SECURITY INVOKER VIEW v_evrak AS
SELECT e.eid, e.baslik, e.evrakno, e.evrakno AS `no`, e.kimden, f.firma, k.kategori, t.tip,
       e.ezaman, e.vade, dl.dolap, ds.dosya, e.raf, e.sira, e.notlar, u.adsoyad, e.kzaman,
       e.icerik, e.govde, e.sil, e.kid, e.tipid, e.katid, e.dolapid, e.dosyaid
FROM t_evrak e
LEFT JOIN t_firma f ON f.fid = e.kimden
LEFT JOIN t_kategori k ON k.kid = e.katid
LEFT JOIN t_tip t ON t.tid = e.tipid
LEFT JOIN t_dolap dl ON dl.dolapid = e.dolapid
LEFT JOIN t_dosya ds ON ds.dosyaid = e.dosyaid
LEFT JOIN t_kullanici u ON u.kid = e.kid;

CREATE OR REPLACE ALGORITHM=MERGE SQL SECURITY INVOKER VIEW v_kisi AS
SELECT p.kid, p.adsoyad, p.firmaid, f.firma, c.ulke, f.sehir, p.telefon1, p.dahili1, p.telefon2,
       p.dahili2, p.gsm1, p.gsm2, p.eposta, p.eposta2, p.notlar, p.sil
FROM t_kisi p
LEFT JOIN t_firma f ON f.fid = p.firmaid
LEFT JOIN t_ulke c ON c.uid = f.ulkeid;

CREATE OR REPLACE ALGORITHM=MERGE SQL SECURITY INVOKER VIEW v_firma AS
SELECT f.fid, f.firma, f.telefon, f.faks, f.ulkeid, c.ulke, f.sehir, f.adres, f.eposta, f.web,
       f.notlar, f.sil
FROM t_firma f
LEFT JOIN t_ulke c ON c.uid = f.ulkeid;

CREATE OR REPLACE SQL SECURITY INVOKER VIEW v_ilgili AS
SELECT i.iid, i.eid, i.kid, p.adsoyad, p.eposta, p.eposta2, p.telefon1, p.dahili1, p.telefon2,
       p.dahili2, p.gsm1, p.gsm2, p.notlar, f.firma, i.inot
FROM t_ilgili i
LEFT JOIN t_kisi p ON p.kid = i.kid
LEFT JOIN t_firma f ON f.fid = p.firmaid;

-- adsoyad is the user who queued the row: the sender of the message.
CREATE OR REPLACE SQL SECURITY INVOKER VIEW v_eposta AS
SELECT q.pid, q.kid, q.eid, q.tarih, q.tip, q.durum, q.ek, e.baslik, e.evrakno, e.ezaman,
       e.kzaman, e.notlar AS enotlar, e.raf, e.sira, k.kategori, t.tip AS etip, ds.dosya,
       dl.dolap, f.firma, e.vade, e.govde, e.icerik, u.adsoyad
FROM t_eposta q
LEFT JOIN t_evrak e ON e.eid = q.eid
LEFT JOIN t_kategori k ON k.kid = e.katid
LEFT JOIN t_tip t ON t.tid = e.tipid
LEFT JOIN t_dosya ds ON ds.dosyaid = e.dosyaid
LEFT JOIN t_dolap dl ON dl.dolapid = e.dolapid
LEFT JOIN t_firma f ON f.fid = e.kimden
LEFT JOIN t_kullanici u ON u.kid = q.kid;

CREATE OR REPLACE SQL SECURITY INVOKER VIEW v_bildirim AS
SELECT b.bid, b.kid, b.kime, b.eid, b.notlar, u.adsoyad, e.baslik
FROM t_bildirim b
LEFT JOIN t_kullanici u ON u.kid = b.kid
LEFT JOIN t_evrak e ON e.eid = b.eid;

CREATE OR REPLACE SQL SECURITY INVOKER VIEW v_hata AS
SELECT h.hid, h.kid, h.hata, h.zaman, u.kullanici, u.adsoyad
FROM t_hata h
LEFT JOIN t_kullanici u ON u.kid = h.kid;

CREATE OR REPLACE SQL SECURITY INVOKER VIEW v_kayit AS
SELECT r.tarih, u.adsoyad, u.kullanici, e.baslik, a.islem, r.kayitid, r.evrakid,
       r.kullaniciid, r.islemid
FROM t_kayit r
LEFT JOIN t_kullanici u ON u.kid = r.kullaniciid
LEFT JOIN t_evrak e ON e.eid = r.evrakid
LEFT JOIN t_islem a ON a.islemid = r.islemid;

-- Initial content. Fixed keys make a second load skip rows that are already there
-- (also rows renamed since); the action names follow this file.

INSERT INTO t_islem (islemid, islem) VALUES
  (1, 'Kayıt Silindi'),
  (3, 'Kayıt Değiştirildi'),
  (4, 'Sayfa Dosyaya Kaydedildi'),
  (6, 'Yeni Kayıt')
ON DUPLICATE KEY UPDATE islem = VALUES(islem);

-- The first administrator, password "tovemar" (libsodium crypto_pwhash_str, Argon2id,
-- interactive limits). No storage folder: a shared one would hold every user's page images;
-- the first sign-in asks for one (the run script sets a private one).
INSERT IGNORE INTO t_kullanici
  (kid, kullanici, parola, adsoyad, eposta, yonetici, dizin, otoocr,
   hak_evrak_ekle, hak_evrak_degistir, hak_evrak_goruntule, hak_evrak_sil,
   hak_kisi_ekle, hak_kisi_degistir, hak_kisi_goruntule, hak_kisi_sil,
   eposta_port, eposta_ssl, eposta_authtype, sil)
VALUES
  (1, 'kardela', '$argon2id$v=19$m=65536,t=2,p=1$6qy3UGD9os2G5G4mQmg/Lw$77IP5wnCyQPMb6F4or68FL+S76hAZ+8YwKBDs+vmGBU',
   'Kardela Yöneticisi', '', 1, '', 0,
   1, 1, 1, 1,
   1, 1, 1, 1,
   25, 0, 'atNone', 0);

INSERT IGNORE INTO t_tip (tid, tip) VALUES
  (1, 'Gelen Evrak'),
  (2, 'Giden Evrak'),
  (3, 'Fatura'),
  (4, 'Sözleşme'),
  (5, 'Dilekçe'),
  (6, 'Resmi Yazı');

INSERT IGNORE INTO t_kategori (kid, kategori) VALUES
  (1, 'Genel'),
  (2, 'Muhasebe'),
  (3, 'İnsan Kaynakları'),
  (4, 'Satın Alma'),
  (5, 'Hukuk');

INSERT IGNORE INTO t_dolap (dolapid, dolap) VALUES
  (1, 'Arşiv Dolabı 1'),
  (2, 'Arşiv Dolabı 2'),
  (3, 'Yönetim Dolabı');

INSERT IGNORE INTO t_dosya (dosyaid, dosya) VALUES
  (1, 'Gelen Yazılar'),
  (2, 'Giden Yazılar'),
  (3, 'Sözleşmeler'),
  (4, 'Personel Dosyaları');

INSERT IGNORE INTO t_etiket (etiketid, etiket) VALUES
  (1, 'Acil'),
  (2, 'Önemli'),
  (3, 'Gizli'),
  (4, 'Takipte');

-- Countries, Turkish names; 964 is Türkiye, the preselected country of a new company.
INSERT IGNORE INTO t_ulke (uid, ulke) VALUES
  (1, 'Afganistan'),
  (2, 'Almanya'),
  (3, 'Amerika Birleşik Devletleri'),
  (4, 'Andorra'),
  (5, 'Angola'),
  (6, 'Antigua ve Barbuda'),
  (7, 'Arjantin'),
  (8, 'Arnavutluk'),
  (9, 'Avustralya'),
  (10, 'Avusturya'),
  (11, 'Azerbaycan'),
  (12, 'Bahamalar'),
  (13, 'Bahreyn'),
  (14, 'Bangladeş'),
  (15, 'Barbados'),
  (16, 'Belarus'),
  (17, 'Belçika'),
  (18, 'Belize'),
  (19, 'Benin'),
  (20, 'Bhutan'),
  (21, 'Birleşik Arap Emirlikleri'),
  (22, 'Birleşik Krallık'),
  (23, 'Bolivya'),
  (24, 'Bosna-Hersek'),
  (25, 'Botsvana'),
  (26, 'Brezilya'),
  (27, 'Brunei'),
  (28, 'Bulgaristan'),
  (29, 'Burkina Faso'),
  (30, 'Burundi'),
  (31, 'Cezayir'),
  (32, 'Cibuti'),
  (33, 'Çad'),
  (34, 'Çekya'),
  (35, 'Çin Halk Cumhuriyeti'),
  (36, 'Danimarka'),
  (37, 'Demokratik Kongo Cumhuriyeti'),
  (38, 'Doğu Timor'),
  (39, 'Dominik Cumhuriyeti'),
  (40, 'Dominika'),
  (41, 'Ekvador'),
  (42, 'Ekvator Ginesi'),
  (43, 'El Salvador'),
  (44, 'Endonezya'),
  (45, 'Eritre'),
  (46, 'Ermenistan'),
  (47, 'Estonya'),
  (48, 'Esvatini'),
  (49, 'Etiyopya'),
  (50, 'Fas'),
  (51, 'Fiji'),
  (52, 'Fildişi Sahili'),
  (53, 'Filipinler'),
  (54, 'Filistin'),
  (55, 'Finlandiya'),
  (56, 'Fransa'),
  (57, 'Gabon'),
  (58, 'Gambiya'),
  (59, 'Gana'),
  (60, 'Gine'),
  (61, 'Gine-Bissau'),
  (62, 'Grenada'),
  (63, 'Guatemala'),
  (64, 'Guyana'),
  (65, 'Güney Afrika Cumhuriyeti'),
  (66, 'Güney Kıbrıs Rum Yönetimi'),
  (67, 'Güney Kore'),
  (68, 'Güney Sudan'),
  (69, 'Gürcistan'),
  (70, 'Haiti'),
  (71, 'Hırvatistan'),
  (72, 'Hindistan'),
  (73, 'Hollanda'),
  (74, 'Honduras'),
  (75, 'Irak'),
  (76, 'İran'),
  (77, 'İrlanda'),
  (78, 'İspanya'),
  (79, 'İsrail'),
  (80, 'İsveç'),
  (81, 'İsviçre'),
  (82, 'İtalya'),
  (83, 'İzlanda'),
  (84, 'Jamaika'),
  (85, 'Japonya'),
  (86, 'Kamboçya'),
  (87, 'Kamerun'),
  (88, 'Kanada'),
  (89, 'Karadağ'),
  (90, 'Katar'),
  (91, 'Kazakistan'),
  (92, 'Kenya'),
  (93, 'Kırgızistan'),
  (94, 'Kiribati'),
  (95, 'Kolombiya'),
  (96, 'Komorlar'),
  (97, 'Kongo Cumhuriyeti'),
  (98, 'Kosova'),
  (99, 'Kosta Rika'),
  (100, 'Kuveyt'),
  (101, 'Kuzey Kıbrıs Türk Cumhuriyeti'),
  (102, 'Kuzey Kore'),
  (103, 'Kuzey Makedonya'),
  (104, 'Küba'),
  (105, 'Laos'),
  (106, 'Lesotho'),
  (107, 'Letonya'),
  (108, 'Liberya'),
  (109, 'Libya'),
  (110, 'Lihtenştayn'),
  (111, 'Litvanya'),
  (112, 'Lübnan'),
  (113, 'Lüksemburg'),
  (114, 'Macaristan'),
  (115, 'Madagaskar'),
  (116, 'Malavi'),
  (117, 'Maldivler'),
  (118, 'Malezya'),
  (119, 'Mali'),
  (120, 'Malta'),
  (121, 'Marshall Adaları'),
  (122, 'Mauritius'),
  (123, 'Meksika'),
  (124, 'Mısır'),
  (125, 'Mikronezya'),
  (126, 'Moğolistan'),
  (127, 'Moldova'),
  (128, 'Monako'),
  (129, 'Moritanya'),
  (130, 'Mozambik'),
  (131, 'Myanmar'),
  (132, 'Namibya'),
  (133, 'Nauru'),
  (134, 'Nepal'),
  (135, 'Nijer'),
  (136, 'Nijerya'),
  (137, 'Nikaragua'),
  (138, 'Norveç'),
  (139, 'Orta Afrika Cumhuriyeti'),
  (140, 'Özbekistan'),
  (141, 'Pakistan'),
  (142, 'Palau'),
  (143, 'Panama'),
  (144, 'Papua Yeni Gine'),
  (145, 'Paraguay'),
  (146, 'Peru'),
  (147, 'Polonya'),
  (148, 'Portekiz'),
  (149, 'Romanya'),
  (150, 'Ruanda'),
  (151, 'Rusya Federasyonu'),
  (152, 'Saint Kitts ve Nevis'),
  (153, 'Saint Lucia'),
  (154, 'Saint Vincent ve Grenadinler'),
  (155, 'Samoa'),
  (156, 'San Marino'),
  (157, 'São Tomé ve Príncipe'),
  (158, 'Senegal'),
  (159, 'Seyşeller'),
  (160, 'Sırbistan'),
  (161, 'Sierra Leone'),
  (162, 'Singapur'),
  (163, 'Slovakya'),
  (164, 'Slovenya'),
  (165, 'Solomon Adaları'),
  (166, 'Somali'),
  (167, 'Sri Lanka'),
  (168, 'Sudan'),
  (169, 'Surinam'),
  (170, 'Suriye'),
  (171, 'Suudi Arabistan'),
  (172, 'Şili'),
  (173, 'Tacikistan'),
  (174, 'Tanzanya'),
  (175, 'Tayland'),
  (176, 'Tayvan'),
  (177, 'Togo'),
  (178, 'Tonga'),
  (179, 'Trinidad ve Tobago'),
  (180, 'Tunus'),
  (181, 'Tuvalu'),
  (964, 'Türkiye'),
  (182, 'Türkmenistan'),
  (183, 'Uganda'),
  (184, 'Ukrayna'),
  (185, 'Umman'),
  (186, 'Uruguay'),
  (187, 'Ürdün'),
  (188, 'Vanuatu'),
  (189, 'Vatikan'),
  (190, 'Venezuela'),
  (191, 'Vietnam'),
  (192, 'Yemen'),
  (193, 'Yeni Zelanda'),
  (194, 'Yeşil Burun Adaları'),
  (195, 'Yunanistan'),
  (196, 'Zambiya'),
  (197, 'Zimbabve');

-- Word index over the recognised page text (t_belge.ocr). It narrows down which pages a
-- text search must read; the search still tests every page it reads with LIKE, so results
-- are those of the plain scan. Triggers record every page change in t_ara_bekleyen, and a
-- search tests those pages directly until a client folds them into the index, so pages
-- written by any program are found at once.
CREATE TABLE IF NOT EXISTS t_ara_kelime (
  wid     INT UNSIGNED NOT NULL AUTO_INCREMENT,
  kelime  VARCHAR(64) NOT NULL,
  -- the word with ç/c, ğ/g, ı/i/İ/I, ö/o, ş/s, ü/u folded
  duz     VARCHAR(64) NOT NULL,
  PRIMARY KEY (wid),
  UNIQUE KEY ux_ara_kelime (kelime)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- The pages holding each word: ascending page ids (bid), each stored as its gap to the one
-- before in 7-bit groups, low group first, the high bit set on all groups but the last. A word
-- has closed lists (parca > 0) and one open list (parca 0) that grows as pages are folded.
-- A changed page is added to its new words' lists and stays in the old ones until the lists are
-- cleaned (kardela-index --clean, guided by t_ara_kirli).
CREATE TABLE IF NOT EXISTS t_ara_liste (
  wid       INT UNSIGNED NOT NULL,
  parca     BIGINT NOT NULL,
  sayi      INT NOT NULL,
  sayfalar  MEDIUMBLOB NOT NULL,
  PRIMARY KEY (wid, parca)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- Pages changed since they were last folded into the index.
CREATE TABLE IF NOT EXISTS t_ara_bekleyen (
  sira  BIGINT NOT NULL AUTO_INCREMENT,
  bid   INT NOT NULL,
  -- 1: an update or delete, which may leave the page in lists of words it no longer holds
  degisti  TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (sira),
  KEY ix_ara_bekleyen_bid (bid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;
ALTER TABLE t_ara_bekleyen ADD COLUMN IF NOT EXISTS degisti TINYINT NOT NULL DEFAULT 0;

-- Pages folded again after an update or delete: the lists of the words they lost still hold
-- them until the lists are cleaned.
CREATE TABLE IF NOT EXISTS t_ara_kirli (
  sira  BIGINT NOT NULL AUTO_INCREMENT,
  bid   INT NOT NULL,
  PRIMARY KEY (sira),
  KEY ix_ara_kirli_bid (bid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- Indexed pages holding a word longer than the vocabulary takes: always tested.
CREATE TABLE IF NOT EXISTS t_ara_uzun (
  bid  INT NOT NULL,
  PRIMARY KEY (bid)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- One row; folding clients lock it so that one folds at a time.
CREATE TABLE IF NOT EXISTS t_ara_durum (
  id        INT NOT NULL,
  kuruldu   DATETIME NULL,
  -- the last key given to a closed list
  parca     BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;
ALTER TABLE t_ara_durum ADD COLUMN IF NOT EXISTS parca BIGINT NOT NULL DEFAULT 0;

DELIMITER $$
CREATE OR REPLACE TRIGGER t_belge_ara_ekle AFTER INSERT ON t_belge FOR EACH ROW
  INSERT INTO t_ara_bekleyen (bid) VALUES (NEW.bid)$$
CREATE OR REPLACE TRIGGER t_belge_ara_degis AFTER UPDATE ON t_belge FOR EACH ROW
BEGIN
  -- Compared byte for byte: a change of case alone is a change as well.
  IF NOT (BINARY OLD.ocr <=> BINARY NEW.ocr) OR OLD.bid <> NEW.bid THEN
    INSERT INTO t_ara_bekleyen (bid, degisti) VALUES (NEW.bid, 1);
  END IF;
  IF OLD.bid <> NEW.bid THEN
    INSERT INTO t_ara_bekleyen (bid, degisti) VALUES (OLD.bid, 1);
  END IF;
END$$
CREATE OR REPLACE TRIGGER t_belge_ara_sil AFTER DELETE ON t_belge FOR EACH ROW
  INSERT INTO t_ara_bekleyen (bid, degisti) VALUES (OLD.bid, 1)$$
DELIMITER ;

-- The first time only: every page already stored waits to be indexed. The triggers exist
-- by now and creating them waited for running writers, so no page slips between the two.
INSERT INTO t_ara_bekleyen (bid) SELECT bid FROM t_belge WHERE NOT EXISTS (SELECT 1 FROM t_ara_durum);
INSERT IGNORE INTO t_ara_durum (id, kuruldu) VALUES (1, NOW());
-- An index of the earlier layout (a row per word and page): its pages are indexed again.
INSERT INTO t_ara_bekleyen (bid) SELECT bid FROM t_belge WHERE EXISTS (
  SELECT 1 FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 't_ara_dizin');
DROP TABLE IF EXISTS t_ara_dizin, t_ara_sayfa;
