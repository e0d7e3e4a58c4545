<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>App</name>
    <message>
        <source>Show Tray</source>
        <translation>出す</translation>
    </message>
    <message>
        <source>Add Clipboard Contents</source>
        <translation>クリップボードを入れる</translation>
    </message>
    <message>
        <source>Remove All</source>
        <translation>全部消す</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>元に戻す</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>右</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>左</translation>
    </message>
    <message>
        <source>Remove After Dragging Out</source>
        <translation>取り出したら消す</translation>
    </message>
    <message>
        <source>Tuck Away at the Edge</source>
        <translation>端にしまう</translation>
    </message>
    <message>
        <source>Start at Login</source>
        <translation>ログイン時に開く</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>Hide Tray</source>
        <translation>しまう</translation>
    </message>
</context>
<context>
    <name>AppIcon</name>
    <message>
        <source>NuvakiTray</source>
        <translation>ぬばきトレイ</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>%1: not a local file, left out</source>
        <translation>%1: ローカルのファイルではないので入れません</translation>
    </message>
    <message>
        <source>%1: %2, left out</source>
        <translation>%1: %2。入れません</translation>
    </message>
    <message>
        <source>Usage: nuvaki-tray [--store FOLDER] [FILE...] [- | -0]
       nuvaki-tray [--store FOLDER] --toggle | --show | --hide | --list [--json]
       nuvaki-tray --selftest | --icons FOLDER | --render FILE | --help | --version

Keeps files, text, links and pictures on a tray at the screen edge.

  FILE...          files (paths or file:// addresses) to put on the tray; when a tray already
                   runs on the store folder, they are handed to it
  -                also the files named on standard input, one a line (at most 100,000 names of
                   at most 65,536 bytes, 64 MiB in all; what is beyond is left out and said)
  -0               the same, the names separated by NUL bytes (as find -print0 writes them)
  --store FOLDER   keep the tray&apos;s items in FOLDER instead of $XDG_DATA_HOME/NuvakiTray
  --toggle         show the tray, or tuck or hide it when it is shown, as the status menu&apos;s first
                   entry does; starts the tray shown when none runs
  --show           show the tray; starts it when none runs
  --hide           tuck or hide the tray when it is shown; nothing when none runs
  --list           print the tray&apos;s items, one a line: its kind (files, text, url, image), then
                   its files that are there, its text or its address, separated by tabs (a tab,
                   line break or backslash in them written \t, \n, \\)
  --json           with --list: a JSON array of objects with &quot;kind&quot;, &quot;id&quot;, &quot;added&quot; (the time
                   in UTC, ISO 8601) and &quot;paths&quot;, &quot;text&quot; or &quot;url&quot;
  --selftest       run the program&apos;s check of itself; exit status 0 when it passed, 1 otherwise
  --icons FOLDER   write the application icon as PNG files into FOLDER
  --render FILE    draw the tray&apos;s views into the PNG picture FILE
  --help           show this help
  --version        show the program&apos;s name and version
</source>
        <translation>使い方: nuvaki-tray [--store フォルダ] [ファイル...] [- | -0]
       nuvaki-tray [--store フォルダ] --toggle | --show | --hide | --list [--json]
       nuvaki-tray --selftest | --icons フォルダ | --render ファイル | --help | --version

ファイル・文字・リンク・画像を画面の端のトレイに置いておきます。

  ファイル...        トレイに置くファイル（パスか file:// のアドレス）。その置き場で
                     トレイがもう動いていれば、そのトレイに渡します
  -                  標準入力に 1 行に 1 つ書かれたファイルも置く（名前は 10 万個まで、1 つ
                     65,536 バイトまで、全部で 64 MiB まで。超えた分は入れずに、そう伝える）
  -0                 同じく、ただし名前は NUL バイトで区切る（find -print0 の出力のとおり）
  --store フォルダ   トレイの項目を $XDG_DATA_HOME/NuvakiTray ではなくフォルダに置く
  --toggle           ステータスメニューの最初の項目と同じく、トレイを出す。出ていれば
                     しまうか隠す。トレイが動いていなければ、出した状態で起動する
  --show             トレイを出す。動いていなければ起動する
  --hide             出ているトレイをしまうか隠す。動いていなければ何もしない
  --list             トレイの項目を 1 行に 1 つ出す。種類（files, text, url, image）、次に
                     いまあるファイル、文字かアドレスをタブで区切る（その中のタブ・改行・
                     バックスラッシュは \t, \n, \\ と書く）
  --json             --list で、&quot;kind&quot;, &quot;id&quot;, &quot;added&quot;（UTC の日時、ISO 8601）と
                     &quot;paths&quot;, &quot;text&quot; か &quot;url&quot; を持つオブジェクトの JSON 配列を出す
  --selftest         自己テストを行う。通れば終了コード 0、通らなければ 1
  --icons フォルダ   アプリのアイコンを PNG ファイルとしてフォルダに書く
  --render ファイル  トレイの画面を PNG 画像のファイルに描く
  --help             この説明を出す
  --version          プログラムの名前と版を出す
</translation>
    </message>
    <message>
        <source>standard input: %1</source>
        <translation>標準入力: %1</translation>
    </message>
    <message>
        <source>standard input: names longer than %1 bytes left out: %2</source>
        <translation>標準入力: %1 バイトより長い名前は入れません: %2 個</translation>
    </message>
    <message>
        <source>standard input: the names after the first %1 left out</source>
        <translation>標準入力: 最初の %1 個より後の名前は入れません</translation>
    </message>
    <message>
        <source>standard input: what follows its first %1 bytes left out</source>
        <translation>標準入力: 最初の %1 バイトより後は入れません</translation>
    </message>
</context>
<context>
    <name>HandleView</name>
    <message>
        <source>Tray</source>
        <translation>トレイ</translation>
    </message>
    <message>
        <source>Item added</source>
        <translation>入りました</translation>
    </message>
</context>
<context>
    <name>ItemActions</name>
    <message>
        <source>Preview</source>
        <translation>のぞく</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>開く</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>ファイルマネージャで表示</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>コピー</translation>
    </message>
    <message>
        <source>Split Pile</source>
        <translation>ばらす</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>消す</translation>
    </message>
</context>
<context>
    <name>ItemCell</name>
    <message>
        <source>Remove</source>
        <translation>消す</translation>
    </message>
</context>
<context>
    <name>PreviewContent</name>
    <message numerus="yes">
        <source>%1 byte(s)</source>
        <translation>
            <numerusform>%1 バイト</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PreviewWindow</name>
    <message>
        <source>Previous File</source>
        <translation>前のファイル</translation>
    </message>
    <message>
        <source>Next File</source>
        <translation>次のファイル</translation>
    </message>
    <message>
        <source>Cannot be found</source>
        <translation>見つかりません</translation>
    </message>
    <message>
        <source>%1 (%2 bytes)</source>
        <translation>%1（%2 バイト）</translation>
    </message>
    <message>
        <source>Cannot be read</source>
        <translation>読めません</translation>
    </message>
    <message>
        <source>Nothing to preview</source>
        <translation>ありません</translation>
    </message>
    <message>
        <source>%1 × %2 · %3</source>
        <translation>%1 × %2 ・ %3</translation>
    </message>
    <message>
        <source>%1 · the first %2 shown</source>
        <translation>%1 ・ 先頭の %2 を表示</translation>
    </message>
    <message>
        <source>The first %1 items shown</source>
        <translation>%1 項目まで表示</translation>
    </message>
    <message numerus="yes">
        <source>%1 item(s)</source>
        <translation>
            <numerusform>%1 項目</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PromiseFolder</name>
    <message>
        <source>File</source>
        <translation>ファイル</translation>
    </message>
</context>
<context>
    <name>SelfTest</name>
    <message>
        <source>no private temporary folder for the render</source>
        <translation>描画に使う利用者専用の一時フォルダがない</translation>
    </message>
    <message>
        <source>cannot write the render&apos;s fixture files in %1</source>
        <translation>%1 に描画用のファイルを書けない</translation>
    </message>
    <message>
        <source>cannot write %1</source>
        <translation>%1 に書けない</translation>
    </message>
    <message>
        <source>Make a temporary folder</source>
        <translation>一時フォルダを作る</translation>
    </message>
    <message>
        <source>Make the test files</source>
        <translation>試験用のファイルを作る</translation>
    </message>
    <message>
        <source>Open the test store</source>
        <translation>試験用の置き場を開く</translation>
    </message>
    <message>
        <source>Move a test file</source>
        <translation>試験用のファイルを動かす</translation>
    </message>
    <message>
        <source>Delete a test file</source>
        <translation>試験用のファイルを消す</translation>
    </message>
    <message>
        <source>Rewrite a test file</source>
        <translation>試験用のファイルを書き直す</translation>
    </message>
    <message>
        <source>Make contents that nothing refers to</source>
        <translation>どこからも指されていない中身を作る</translation>
    </message>
    <message>
        <source>no temporary folder private to the user</source>
        <translation>利用者専用の一時フォルダがない</translation>
    </message>
    <message>
        <source>Self test OK</source>
        <translation>自己テスト OK</translation>
    </message>
    <message numerus="yes">
        <source>Self test ✗ %1 check(s) failed</source>
        <translation>
            <numerusform>自己テスト ✗ %1 件</numerusform>
        </translation>
    </message>
    <message>
        <source>── Contents (the original files stay as they are)</source>
        <translation>── 中身の扱い（元のファイルを守る）</translation>
    </message>
    <message>
        <source>Runs in a store of its own, apart from the real tray&apos;s</source>
        <translation>本物のトレイとは別の置き場で試している</translation>
    </message>
    <message>
        <source>Two files added together make one pile</source>
        <translation>2つまとめて置くと1つの山になる</translation>
    </message>
    <message>
        <source>A pile&apos;s files can be located</source>
        <translation>山の中身の場所が引ける</translation>
    </message>
    <message>
        <source>Added files keep their contents, dates and file numbers</source>
        <translation>置いても元のファイルは同じ中身・同じ日時・同じファイル番号</translation>
    </message>
    <message>
        <source>No copies of the original files in the store (items/)</source>
        <translation>置き場（items/）に元のファイルの写しを作っていない</translation>
    </message>
    <message>
        <source>Still there after closing and reopening</source>
        <translation>終わって開き直しても残っている</translation>
    </message>
    <message>
        <source>── When an original is moved or deleted</source>
        <translation>── 元を動かした・消したとき</translation>
    </message>
    <message>
        <source>Follows an original moved elsewhere</source>
        <translation>元を別の場所に動かしても追いかける</translation>
    </message>
    <message>
        <source>not found</source>
        <translation>見つからない</translation>
    </message>
    <message>
        <source>The new place is written back to the bookmark</source>
        <translation>動いた先が控えに書き戻される</translation>
    </message>
    <message>
        <source>A deleted original is “not found” (the other can still be located)</source>
        <translation>消えた元は「見つからない」になる（もう1つは引ける）</translation>
    </message>
    <message>
        <source>Not dimmed while any of its files remains</source>
        <translation>1つでも残っていれば薄くしない</translation>
    </message>
    <message>
        <source>── Removing and splitting</source>
        <translation>── 消す・ばらす</translation>
    </message>
    <message>
        <source>Removing from the tray keeps the original file</source>
        <translation>トレイから消しても元のファイルは残る</translation>
    </message>
    <message>
        <source>Removing all keeps the original files</source>
        <translation>全部消しても元のファイルは残る</translation>
    </message>
    <message>
        <source>Splitting a pile makes three items in the same order</source>
        <translation>山をばらすと3つになり、並びは同じ</translation>
    </message>
    <message>
        <source>Folders can be added</source>
        <translation>フォルダも置ける</translation>
    </message>
    <message>
        <source>── Text, addresses and pictures</source>
        <translation>── 文字・URL・画像</translation>
    </message>
    <message>
        <source>Text can be added</source>
        <translation>文字を置ける</translation>
    </message>
    <message>
        <source>Addresses can be added (named after their domain)</source>
        <translation>URL を置ける（名前はドメイン）</translation>
    </message>
    <message>
        <source>A picture&apos;s contents are kept in the tray&apos;s store</source>
        <translation>画像は中身をアプリ側に持つ</translation>
    </message>
    <message>
        <source>Text, addresses and pictures remain after reopening</source>
        <translation>文字・URL・画像も開き直して残る</translation>
    </message>
    <message>
        <source>Removing a picture removes its contents from the tray&apos;s store</source>
        <translation>画像を消すとアプリ側の中身も消える</translation>
    </message>
    <message>
        <source>Contents that nothing refers to are cleared at start</source>
        <translation>どこからも指されていない中身は起動時に片付く</translation>
    </message>
    <message>
        <source>── Telling what a drop holds</source>
        <translation>── ドロップの中身の見分け</translation>
    </message>
    <message>
        <source>Two files</source>
        <translation>ファイル2つ</translation>
    </message>
    <message>
        <source>A web address</source>
        <translation>Web の URL</translation>
    </message>
    <message>
        <source>Text that is only an address is an address</source>
        <translation>URL だけの文字は URL</translation>
    </message>
    <message>
        <source>Plain text</source>
        <translation>ふつうの文字</translation>
    </message>
    <message>
        <source>Picture (PNG)</source>
        <translation>画像（PNG）</translation>
    </message>
    <message>
        <source>Picture (TIFF→PNG)</source>
        <translation>画像（TIFF→PNG）</translation>
    </message>
    <message>
        <source>cannot write TIFF</source>
        <translation>TIFF に書けない</translation>
    </message>
    <message>
        <source>Nothing happens when empty</source>
        <translation>空なら何もしない</translation>
    </message>
    <message>
        <source>A link with a promised file is an address</source>
        <translation>リンク＋約束のファイルは URL</translation>
    </message>
    <message>
        <source>Taken when the source allows only a link</source>
        <translation>相手がリンクしか許さなくても受ける</translation>
    </message>
    <message>
        <source>Copied when the source allows a copy</source>
        <translation>コピーを許すならコピー</translation>
    </message>
    <message>
        <source>Refused when the source allows only a move (the original is never deleted)</source>
        <translation>移動しか許さないものは受けない（元を消させない）</translation>
    </message>
    <message>
        <source>── Dragging out (the originals never move)</source>
        <translation>── 取り出し（元を動かさない）</translation>
    </message>
    <message>
        <source>Dragging out allows only a copy (no move, deletion or trash)</source>
        <translation>取り出しはコピーだけを許す（移動・削除・ゴミ箱を許さない）</translation>
    </message>
    <message>
        <source>A drop while tucked away shows the handle and makes it blink (the tray stays away)</source>
        <translation>しまっている間に入ったら、取っ手を出してまたたく（棚は出さない）</translation>
    </message>
    <message>
        <source>A pile goes out as two files</source>
        <translation>山は2つのファイルとして出る</translation>
    </message>
    <message>
        <source>Missing originals are left out</source>
        <translation>見つからない元は出さない</translation>
    </message>
    <message>
        <source>Text goes out as text</source>
        <translation>文字は文字として出る</translation>
    </message>
    <message>
        <source>An address goes out as an address</source>
        <translation>URL は URL として出る</translation>
    </message>
    <message>
        <source>A drop puts it on the tray</source>
        <translation>ドロップで棚に入る</translation>
    </message>
    <message>
        <source>Removed once dragged out (the original stays)</source>
        <translation>取り出したら消える（元は残る）</translation>
    </message>
    <message>
        <source>Not removed when the drop is cancelled</source>
        <translation>落とすのをやめたら消えない</translation>
    </message>
    <message>
        <source>As many cells on screen as items on the tray</source>
        <translation>棚の項目の数と画面の項目の数が同じ</translation>
    </message>
    <message>
        <source>── Placement and watching</source>
        <translation>── 位置・見張り</translation>
    </message>
    <message>
        <source>Shows at the right edge</source>
        <translation>右端に出る</translation>
    </message>
    <message>
        <source>Centred vertically</source>
        <translation>縦の真ん中</translation>
    </message>
    <message>
        <source>Off the screen when tucked away</source>
        <translation>しまうと画面の外</translation>
    </message>
    <message>
        <source>The handle touches the edge</source>
        <translation>取っ手は端に接する</translation>
    </message>
    <message>
        <source>Can show at the left edge too</source>
        <translation>左にも出せる</translation>
    </message>
    <message>
        <source>On a second screen, at that screen&apos;s right edge</source>
        <translation>2枚目の画面でもその画面の右端</translation>
    </message>
    <message>
        <source>Tall enough for three items at once</source>
        <translation>一度に3つ見える高さ</translation>
    </message>
    <message>
        <source>Does not show for a drag with Fn held</source>
        <translation>Fn を押しながらのドラッグでは出さない</translation>
    </message>
    <message>
        <source>── Icon</source>
        <translation>── アイコン</translation>
    </message>
    <message>
        <source>The application icon can be drawn</source>
        <translation>アプリのアイコンが描ける</translation>
    </message>
    <message>
        <source>The status icon is one colour (a mask)</source>
        <translation>メニューバーのアイコンは1色（テンプレート）</translation>
    </message>
</context>
<context>
    <name>Shelf</name>
    <message>
        <source>The tray&apos;s contents cannot be saved: they will be lost when it quits</source>
        <translation>トレイの中身を保存できません。終了すると失われます</translation>
    </message>
    <message>
        <source>The added picture cannot be saved</source>
        <translation>取り込んだ画像を保存できません</translation>
    </message>
</context>
<context>
    <name>Store</name>
    <message>
        <source>Image.png</source>
        <translation>画像.png</translation>
    </message>
</context>
<context>
    <name>TrayView</name>
    <message>
        <source>Remove All</source>
        <translation>全部消す</translation>
    </message>
</context>
<context>
    <name>WindowPanel</name>
    <message>
        <source>the window manager does not put the tray&apos;s windows where they ask to be: the tray may show away from the screen edge, and goes on working there</source>
        <translation>ウィンドウマネージャがトレイのウィンドウを求めた位置に置きません。トレイは画面の端から離れて出ることがありますが、そのまま使えます</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>the program is not installed whole: %1</source>
        <translation>プログラムの一部がインストールされていません: %1</translation>
    </message>
    <message>
        <source>too many files to hand over to the tray that holds %1 (at most %2)</source>
        <translation>%1 のトレイに渡すファイルが多すぎます（%2 個まで）</translation>
    </message>
    <message>
        <source>the tray that holds %1 ended before it said the files were saved</source>
        <translation>%1 のトレイは、ファイルを保存したと答える前に終了しました</translation>
    </message>
    <message>
        <source>the tray that holds %1 could not take the files: none can be found</source>
        <translation>%1 のトレイはファイルを受け取れませんでした。どれも見つかりません</translation>
    </message>
    <message>
        <source>the tray that holds %1 took the files but could not save its list</source>
        <translation>%1 のトレイはファイルを受け取りましたが、一覧を保存できませんでした</translation>
    </message>
    <message>
        <source>no X display (DISPLAY is not set)</source>
        <translation>X のディスプレイがありません（DISPLAY が設定されていません）</translation>
    </message>
    <message>
        <source>another tray holds %1, and it cannot be reached: %2</source>
        <translation>%1 は別のトレイが使っていて、そのトレイに届きません: %2</translation>
    </message>
    <message>
        <source>another tray holds %1 but does not answer</source>
        <translation>%1 は別のトレイが使っていますが、応答がありません</translation>
    </message>
    <message>
        <source>running through XWayland: drags between native Wayland windows cannot be watched; drag onto the handle at the screen edge to bring the tray out</source>
        <translation>XWayland で動いています。Wayland のウィンドウどうしのドラッグは見張れません。トレイを出すには画面の端の取っ手へドラッグしてください</translation>
    </message>
    <message>
        <source>the tray that holds %1 ended before it answered</source>
        <translation>%1 を持つトレイは、答える前に終わりました</translation>
    </message>
    <message>
        <source>the list is larger than %1 bytes</source>
        <translation>リストが %1 バイトより大きくなっています</translation>
    </message>
    <message>
        <source>the list is damaged</source>
        <translation>リストが壊れています</translation>
    </message>
    <message>
        <source>the tray that holds %1 gave a list that cannot be read</source>
        <translation>%1 を持つトレイから、読めないリストが返りました</translation>
    </message>
</context>
</TS>
