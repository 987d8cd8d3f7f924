<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>J_DrawTest</name>
    <message>
        <source>Drawing Test</source>
        <translation>绘图测试</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Set up</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Open Picture</source>
        <translation>打开图片</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>保存文件</translation>
    </message>
    <message>
        <source>Save Picture</source>
        <translation>保存图片</translation>
    </message>
    <message>
        <source>The settings cannot be saved to %1 (%2). Changes last until Pellory ends.</source>
        <translation>无法将设置保存到 %1（%2）。更改仅在Pellory运行期间有效。</translation>
    </message>
</context>
<context>
    <name>J_DrawTest_View</name>
    <message>
        <source>Show Button</source>
        <translation>显示按钮</translation>
    </message>
    <message>
        <source>Hide Button</source>
        <translation>隐藏按钮</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Set up</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>J_DrawTest_setView</name>
    <message>
        <source>Drawing Test</source>
        <translation>绘图测试</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>颜色</translation>
    </message>
    <message>
        <source>Thickness</source>
        <translation>粗细</translation>
    </message>
    <message>
        <source>Same Color</source>
        <translation>相同颜色</translation>
    </message>
    <message>
        <source>Check Pen Up</source>
        <translation>抬笔检测</translation>
    </message>
    <message>
        <source>Thick and Thin</source>
        <translation>粗细笔</translation>
    </message>
    <message>
        <source>Locus of point</source>
        <translation>点轨迹</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>平滑</translation>
    </message>
    <message>
        <source>Erase as one writes</source>
        <translation>边写边擦</translation>
    </message>
    <message>
        <source>The Grid Display</source>
        <translation>显示网格</translation>
    </message>
    <message>
        <source>Mouse</source>
        <translation>鼠标</translation>
    </message>
    <message>
        <source>Touch</source>
        <translation>触摸</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Win Ink</source>
        <translation>Win Ink</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>其他</translation>
    </message>
    <message>
        <source>Shortcut key introduction</source>
        <translation>快捷键说明</translation>
    </message>
    <message>
        <source>Line Width:</source>
        <translation>线宽：</translation>
    </message>
    <message>
        <source>Grid Width:</source>
        <translation>网格宽度：</translation>
    </message>
    <message>
        <source>Touch Mode</source>
        <translation>触摸模式</translation>
    </message>
    <message>
        <source> The E key to exit the program</source>
        <translation> E 键退出程序</translation>
    </message>
    <message>
        <source> The C and space keys clear the data</source>
        <translation> C 键和空格键清除数据</translation>
    </message>
    <message>
        <source> The S key sets the form</source>
        <translation> S 键打开设置窗口</translation>
    </message>
    <message>
        <source> The N key displays the touch point track</source>
        <translation> N 键显示触摸点轨迹</translation>
    </message>
</context>
<context>
    <name>J_DrawTest_ColorDlg</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Reset the background</source>
        <translation>重置背景</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Drawing Test</source>
        <translation>绘图测试</translation>
    </message>
    <message>
        <source>Same Color</source>
        <translation>相同颜色</translation>
    </message>
    <message>
        <source>Fine pen</source>
        <translation>细笔</translation>
    </message>
    <message>
        <source>Thick pen</source>
        <translation>粗笔</translation>
    </message>
</context>
<context>
    <name>J_DrawTest_ThresholdDlg</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Please modify the threshold in this area</source>
        <translation>请在此区域修改阈值</translation>
    </message>
    <message>
        <source>Threshold</source>
        <translation>阈值</translation>
    </message>
    <message>
        <source>Fine pen</source>
        <translation>细笔</translation>
    </message>
    <message>
        <source>Thick pen</source>
        <translation>粗笔</translation>
    </message>
    <message>
        <source>Eraser</source>
        <translation>橡皮擦</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>颜色</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>恢复</translation>
    </message>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
</context>
</TS>
